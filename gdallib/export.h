#pragma once
/// @file
/// Symbol export for libgdallib: hidden by default, the public classes carry GDALLIB_API.

/// Marks a class, function or constant of libgdallib's interface (default visibility).
#define GDALLIB_API __attribute__((visibility("default")))
