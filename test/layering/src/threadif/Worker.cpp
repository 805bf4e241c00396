// threadif: FAULT 3, threadif includes common
#include "Worker.h"
#include "Widget.h"
