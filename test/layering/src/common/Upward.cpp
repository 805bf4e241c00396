// base: FAULT 2, base includes main
#include "App.h"
