#pragma once
// Symbol export for libgdallib: hidden by default, the public classes carry GDALLIB_API.
#define GDALLIB_API __attribute__((visibility("default")))
