// base: FAULT 1, base includes threadif
#include "Base.h"
#include "Worker.h"
