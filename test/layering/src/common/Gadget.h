// common: a header that includes a common header is common, and may include threadif
#pragma once
#include "Widget.h"
#include "Worker.h"
