// common: may include threadif
#include "Widget.h"
#include "Worker.h"
