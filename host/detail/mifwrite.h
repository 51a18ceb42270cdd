#pragma once
// MIF writing for the host libraries' own sources (not installed).
#include <string>
#include <vector>

#include "host/common.h"

namespace host_mif {

// The text mif_WriteStringDesign gives, written straight onto the host heap (release it with
// msc_HeapFree), so that a large dictionary is not built and then copied. Null when two names are
// equal (recorded in `report`, as mif_WriteStringDesign does) or when memory is exhausted
// (nothing recorded).
wchar_t* WriteStringDesignOnHeap(const std::wstring& designName,
                                 const std::vector<MifStringField>& fields, ErrorReport* report);

}  // namespace host_mif
