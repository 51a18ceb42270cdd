/* A shared library whose only deed is to show that it was loaded: its constructor writes
   "loaded" to the file named by GDALLIB_T_LIBRARY_MARKER. The URI attack tests offer it to
   GDAL as an SQLite extension. */
#include <stdio.h>
#include <stdlib.h>

__attribute__((constructor)) static void WriteMarker(void) {
  const char* path = getenv("GDALLIB_T_LIBRARY_MARKER");
  if (path == NULL) return;
  FILE* f = fopen(path, "w");
  if (f == NULL) return;
  fputs("loaded\n", f);
  fclose(f);
}
