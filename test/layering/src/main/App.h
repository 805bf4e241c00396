// main: may include everything
#pragma once
#include "Camera.h"
#include "Gadget.h"
