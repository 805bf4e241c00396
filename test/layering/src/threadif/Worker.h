// threadif: may include base
#pragma once
#include "Base.h"
#include <vector>
