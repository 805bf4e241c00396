#include "App.h"
#include "Worker.h"
#include "Base.h"
