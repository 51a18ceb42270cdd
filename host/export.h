#pragma once
/// @file
/// Symbol export for the host stand-in library (libkorlinhost). Everything is hidden by default;
/// the classes and functions a host program uses carry HOST_API.
#if defined(KORLINHOST_BUILDING)
#define HOST_API __attribute__((visibility("default")))
#else
/// Marks a class or function of libkorlinhost's interface (default visibility).
#define HOST_API __attribute__((visibility("default")))
#endif
