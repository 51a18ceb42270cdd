#!/usr/bin/python3
"""Checks the dynamic symbol table of the shared library: its interface is exported, the
library's own units (gdallib/internal/) are not.

    /usr/bin/python3 check_exported_symbols.py PATH/TO/libgdallib.so

Reads the defined dynamic symbols with nm -D and demangles them with c++filt.
"""

import subprocess
import sys
import unittest

LIBRARY = None

NS = "korlin::gdallib::"

# Members of the public headers a host program calls or reads.
PUBLIC = [
    NS + "Environment::Initialize(",
    NS + "Environment::AllowConfigurationKey(",
    NS + "GDALDatasetWrapper::Open(",
    NS + "GDALDatasetWrapper::GetGridBoundary(",
    NS + "GDALDatasetWrapper::LockInScopeIfNecessary(",
    NS + "GDALDatasetWrapper::GetGCPs(",
    NS + "GDALDatasetWrapper::HasRPC(",
    NS + "GDALDatasetWrapper::DescribeBand(",
    NS + "GDALDatasetWrapper::IsDocumentDomain(",
    NS + "GridCoverageIdentifierGDAL::get_Coverages(",
    NS + "GridCoverageIdentifierGDAL::get_DisplayName",
    NS + "GridCoverageIdentifierGDAL::IdentifierURI(",
    NS + "GDALCRSUtils::GetCoordinateReferenceSystem(",
    "SPCSXRef::getCorrectEPSG(",
    NS + "kNoGDALIdMessage",
    NS + "kAttributeNodePrefix",
    NS + "RegisterNetworkListing(",
    NS + "ListedFolder::ListedFolder(",
    NS + "ListedFolder::~ListedFolder(",
]

# One member of each internal unit, and the lock: none may be reachable from outside.
INTERNAL = [
    NS + "OpenInTwoStages(",
    NS + "ListedFolderAccess::",
    NS + "GlobalOpenLock(",
    NS + "PlainClosingDeleter::",
    NS + "LockedClosingDeleter::",
    NS + "DatasetSettings::",
    NS + "SettingsInForce::",
    NS + "DefaultDatasetSettings",
    NS + "S3ObjectPath(",
    NS + "NetworkObjectPath(",
    NS + "SplitConfigItem(",
    NS + "IsAppliedConfigItem(",
    NS + "IsBoundedConfigKey(",
    NS + "CanonicalConfigKey(",
    NS + "AllowConfigurationKeyForProcess(",
    NS + "IsOpenableIdentifier(",
    NS + "BuildIdentifierURI(",
    NS + "ExtractIdentification(",
    NS + "ResolveInput(",
    NS + "IsIdentifierURI(",
    NS + "SplitAtEquals(",
    NS + "GDALIdentifierToUTF8(",
    NS + "TagAuthority",
    NS + "kIdentifierSpecific",
    NS + "CoverageEnumeration::",
    NS + "EnumerateCoverages(",
    NS + "ObjectOptions::",
    NS + "SideFileCandidates(",
    NS + "InstallLocalFileProbes(",
    NS + "MetadataDomainObject(",
]


def exported_names(library):
    nm = subprocess.run(["nm", "-D", "--defined-only", library], check=True,
                        capture_output=True, text=True).stdout
    mangled = [line.split()[-1] for line in nm.splitlines() if line.strip()]
    demangled = subprocess.run(["c++filt"], input="\n".join(mangled), check=True,
                               capture_output=True, text=True).stdout
    return demangled.splitlines()


class ExportedSymbols(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.names = exported_names(LIBRARY)

    def exported(self, prefix):
        return [name for name in self.names if name.startswith(prefix)]

    def test_public_interface_is_exported(self):
        for prefix in PUBLIC:
            with self.subTest(prefix):
                self.assertTrue(self.exported(prefix), prefix + " is not exported")

    def test_internal_units_are_not_exported(self):
        for prefix in INTERNAL:
            with self.subTest(prefix):
                self.assertEqual(self.exported(prefix), [])


if __name__ == "__main__":
    LIBRARY = sys.argv.pop(1)
    unittest.main(verbosity=2)
