#pragma once
// The AES entry transform behind the archive's entry encryptor and decryptor
// interfaces. The encryptor picks the vendor version by the entry's size (AE-2
// below 20 bytes, AE-1 above; -1 for an unknown size gives AE-1) and reports
// the CRC the headers must carry. The decryptor checks the password against
// the verification value and the data against the authentication code; it
// does not ask for the CRC to be compared.
#include <cstdint>
#include <memory>
#include <string>

#include "archive/EntryCipher.h"
#include "archive/SCOptions.h"
#include "archive/ZipRecords.h"

namespace archive {

std::unique_ptr<TEntryEncryptor> MakeAesEntryEncryptor(TSCCryptoAlgorithm algorithm, const std::string& password,
                                                       int64_t uncompressedSize = -1);
std::unique_ptr<TEntryDecryptor> MakeAesEntryDecryptor(TSCCryptoAlgorithm algorithm, const TSCZipCentralDir& record);

}  // namespace archive
