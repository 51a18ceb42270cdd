// A host program that sees the library only through the installed package.
// Usage: consumer HOME   (HOME: where the installed tree now lies; MORVANE_HOME is unset)
#include <gdallib/gdallib.h>

#include <cpl_conv.h>
#include <cstdio>
#include <cstring>
#include <string>

static int failures = 0;
static void expect(bool ok, const std::string& what) {
  if (!ok) {
    std::fprintf(stderr, "FAILED: %s\n", what.c_str());
    ++failures;
  }
}

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string home = argv[1];
  using korlin::gdallib::Environment;
  expect(Environment::GetThreadSafeDrivers() == nullptr, "lists null before Initialize");
  Environment::Initialize();
  expect(Environment::GetThreadSafeDrivers() != nullptr, "thread-safe list after Initialize");
  expect(Environment::GetThreadUnsafeDrivers() != nullptr, "thread-unsafe list after Initialize");
  const char* data = CPLGetConfigOption("GDAL_DATA", "");
  expect(std::string(data) == home + "/etc/GDAL_DATA/",
         std::string("GDAL_DATA below the moved home: ") + data);
  std::printf("consumer: %d failure(s)\n", failures);
  return failures == 0 ? 0 : 1;
}
