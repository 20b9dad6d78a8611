#pragma once
// The native error numbers the archive component raises: where in the
// component a failure arose. ESCException maps each to its error code and
// message; the numbers appear in the shown message ("Native error: 00019") and
// are what an OnProcessFileFailure handler sees, so they never change.
#include <cstdint>

namespace archive {

enum TNativeError : int32_t {
    kNativeUnknown = 0,
    kNativeSetItemIndex = 1,       // directory Items write outside the list
    kNativeGetItemIndex = 2,       // directory Items read outside the list
    kNativeItemsPtrIndex = 3,      // directory ItemsPtr outside the list
    kNativeDeleteItemIndex = 4,    // directory DeleteItem outside the list
    kNativeCompressionMode = 5,    // CompressionMode above 9
    kNativeEntryCheckFailed = 8,   // an entry's size or CRC check failed
    kNativeBlankNameOnCreate = 9,  // creating an archive with no file name
    kNativeBlankNameOnOpen = 10,   // opening an archive with no file name
    kNativeArchiveNotFound = 12,   // opening an archive that does not exist
    kNativeNotOpen = 13,
    kNativeEntryNotFound = 15,     // the entry to extract is not in the archive
    kNativeExtractIndex = 16,      // extracting an index outside the directory
    kNativeNoSFXStub = 17,
    kNativeSFXStubNotFound = 18,
    // An entry's target file (or the temporary file beside it) cannot be
    // created or put in its place.
    kNativeCannotCreateTarget = 19,
    kNativeCannotCreateFolder = 20,
    kNativeTaggedIndex = 21,       // a tagged entry lost during an update
    kNativeUpdateNotStartedInRun = 22,
    // An entry that would write outside the target folder: an absolute name, a
    // name climbing out with "..", a symbolic-link entry, or a path through a
    // link. Same code and text as 19 ("Cannot create file"), its own number.
    kNativeUnsafeEntryName = 23,
    kNativeUpdateIndex = 24,
    kNativeUpdateNotStarted = 25,
    kNativeInsideUpdate = 26,
    kNativeCannotDeleteMovedFile = 27,
    kNativeInMemoryCreateOnly = 28,
    kNativeRenameSourceNotFound = 30,
    kNativeNoEntryForMask = 31,
    kNativeReadOnlyMode = 32,
    kNativeCannotOpenSource = 33,
    kNativeSourceSizeChanged = 34,
    kNativeInvalidArchive = 35,
    // The output of an update or repair cannot be made or cannot take the
    // archive's name (the archive is locked, or its folder refuses new files).
    kNativeCannotCreateOutput = 36,
    kNativeCannotCreateUpdateFile = 36,
    kNativeCannotReplaceArchive = 36,
    kNativeArchiveIsOpen = 37,
    kNativeNoEntryForIntAttrMask = 38,
    kNativeNoZip64DirEnd = 40,
    kNativeZip64DisabledForSource = 41,
    kNativeFileToExtractNotFound = 42,
    kNativeZip64DisabledForData = 43,
    kNativeSpanningOpen = 44,
    kNativeVolumeRequestCancelled = 45,
    kNativeWriteToStream = 46,
    kNativeDamagedOnOpen = 48,
    kNativeSFXOnSpanned = 49,
    kNativeHasSFXStub = 50,
    kNativeSpanningCustomStream = 51,
    kNativeSpannedModification = 52,
    kNativeDeflate64 = 55,
    kNativeMakeSFX = 56,
    kNativeDamagedSizes = 57,
    kNativeHashedListOnSet = 58,
    kNativeHashedListOnRename = 59,
    kNativeCannotDeleteMovedFolder = 60,
    kNativeNameTooLong = 61,
    kNativeSpannedTransactions = 62,
    kNativeDiskFull = 65,
};

}  // namespace archive
