// DURedEzo_File.h
// The file module: path objects with their file and directory operations, and the data
// directory managers. Include this one header.
#pragma once

#include "DURedEzo_DirPathMng.h"
#include "DURedEzo_FilePath.h"
