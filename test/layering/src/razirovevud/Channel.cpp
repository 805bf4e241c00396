// razirovevud: FAULT 4, a folder beside it
#include "Camera.h"
