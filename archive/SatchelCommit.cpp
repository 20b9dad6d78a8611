// Writing an update: the pending changes of a transaction become a new archive
// file written beside the old one (its unchanged leading part copied, new and
// replaced entries stored, the other entries copied without recompression, the
// new directory written), which then replaces the old file by rename.
#include <zlib.h>

#include <algorithm>

#include "archive/ArchiveFileSystem.h"
#include "archive/CodePages.h"
#include "archive/Crc32.h"
#include "archive/Satchel.h"
#include "platform/os/FileSystem.h"
#include "platform/rtl/ScopeGuard.h"

namespace archive {

namespace {

// Turns the pending changes of a transaction into a new archive and puts it in the old one's
// place. CommitUpdate finds the first changed entry, copies the old bytes before it, then stores
// each later entry whose data is new and passes the others to CopyEntry. StoreEntry writes the
// local header and calls CompressEntry for the data. CDir holds the wanted state and RBCDir the
// last committed one; a failed commit goes back to the latter through RollbackUpdate.
// FProgressCancel, once set, ends the whole commit.
void CopyRange(TStream& from, int64_t pos, TStream& to, int64_t count) {
    if (count <= 0) return;
    from.SetPosition(pos);
    // At most 1 MiB is held at once: a range of 2.5 MiB goes over in pieces of 1, 1 and 0.5 MiB.
    // The target is written from its present position.
    std::vector<uint8_t> buf(static_cast<size_t>(std::min<int64_t>(count, 1 << 20)));
    int64_t done = 0;
    while (done < count) {
        int64_t n = std::min<int64_t>(count - done, static_cast<int64_t>(buf.size()));
        from.ReadBuffer(buf.data(), n);
        to.WriteBuffer(buf.data(), n);
        done += n;
    }
}

// Whether the compressed data of a source of this size could pass 4 GiB
// (stored data plus an encryption header, or deflate's worst-case growth).
bool MayNeedZip64(int64_t sourceSize) {
    // A source of 4,240,000,000 bytes gives 4,306,251,024 and counts as possible; 4,200,000,000
    // gives 4,265,626,024 and does not. The answer is needed before compression, as room for the
    // 64-bit sizes is reserved in the local header.
    return sourceSize + sourceSize / 64 + 1024 >= static_cast<int64_t>(kEscape32);
}

}  // namespace

// Writes the whole block at the present position or returns false. After a short write the handler
// may free space and clear cancel; the block is then written again from its start, over the part
// that got through.
bool TSCBaseArchiver::WriteWithRetry(TStream& out, const void* data, int64_t count) {
    int64_t pos = out.Position();
    while (true) {
        if (out.Write(data, count) == count) return true;
        bool cancel = true;
        DoOnDiskFull(0, FileName, cancel);
        if (cancel) {
            // Makes the full disk end the whole commit and not just this entry, as CommitUpdate
            // tests this flag.
            FProgressCancel = true;
            return false;
        }
        out.SetPosition(pos);
    }
}

struct TSCBaseArchiver::TDeflateState {
    z_stream Stream{};
    int Level = 0;
};

// zlib's own buffers are released by deflateEnd; deleting the struct alone would leave them
// allocated.
void TSCBaseArchiver::TDeflateStateFree::operator()(TDeflateState* state) const {
    deflateEnd(&state->Stream);
    delete state;
}

z_stream_s& TSCBaseArchiver::DeflateStream(int level) {
    // A reset state is the one deflateInit2 makes: allocating, and first
    // touching, its quarter megabyte for every small entry is what it saves.
    if (FDeflateState && FDeflateState->Level == level && deflateReset(&FDeflateState->Stream) == Z_OK)
        return FDeflateState->Stream;
    FDeflateState.reset();
    auto state = std::make_unique<TDeflateState>();
    // The negative window size asks for raw deflate data, without zlib's header and checksum,
    // which is what a ZIP entry holds.
    int r = deflateInit2(&state->Stream, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    if (r != Z_OK) throw EArchiveError("error " + std::to_string(r));
    state->Level = level;
    FDeflateState.reset(state.release());
    return FDeflateState->Stream;
}

// Writes encryption header, data and trailer at the present position of out, then records CRC,
// sizes and method in the entry. False means cancelled or not written; a source that ends before
// srcSize raises an error. The CRC is taken over the plain bytes, and encryption comes after
// compression.
bool TSCBaseArchiver::CompressEntry(TStream& src, int64_t srcSize, TStream& out, TDirItem& it, uint16_t realMethod,
                                    TEntryEncryptor* enc) {
    const int64_t blockSize = CompressionBufferSize(it.CompressionMode);
    const TBufferView in{FWriteIn.Get(static_cast<size_t>(blockSize)),
                         static_cast<size_t>(std::max<int64_t>(1, std::min(srcSize, blockSize)))};
    int64_t comp = 0;
    uint32_t firstCrc = 0;
    src.SetPosition(0);
    if (enc) {
        // Such an encryptor needs the CRC for its header, ahead of the data, so the source is read
        // twice. The second reading is checked against this CRC at the end.
        if (enc->NeedsCrcFirst()) {
            uint32_t c = 0xFFFFFFFFu;
            int64_t done = 0;
            while (done < srcSize) {
                int64_t n = src.Read(in.data(), std::min<int64_t>(static_cast<int64_t>(in.size()), srcSize - done));
                if (n <= 0) break;
                c = Crc32Update(c, in.data(), static_cast<size_t>(n));
                done += n;
            }
            firstCrc = ~c;
            src.SetPosition(0);
        }
        std::vector<uint8_t> h = enc->Header(firstCrc);
        if (!WriteWithRetry(out, h.data(), static_cast<int64_t>(h.size()))) return false;
        comp += static_cast<int64_t>(h.size());
    }
    bool deflating = realMethod == 8 && srcSize > 0;
    z_stream* stream = deflating ? &DeflateStream(it.CompressionMode) : nullptr;
    // Block size plus a tenth plus 12, rounded up to a multiple of 256: 65536 gives 72101 and then
    // 72192. The loop below empties the buffer as often as needed, so the figure does not affect
    // the result.
    size_t outSize = ((static_cast<size_t>(blockSize) + static_cast<size_t>(blockSize) / 10 + 12 + 255) / 256) * 256;
    const TBufferView outBuf{deflating ? FWriteOut.Get(outSize) : nullptr, deflating ? outSize : 0};
    uint32_t crc = 0xFFFFFFFFu;
    int64_t consumed = 0;
    FProgressMax = srcSize;
    bool writeFailed = false;
    {
        // Left mid-entry: the next entry starts from a new one.
        rtl::TOnFailure dropDeflate{[this] { FDeflateState.reset(); }};
        while (consumed < srcSize) {
            FProgress = consumed;
            if (FProgressEnabled) {
                bool cancel = false;
                DoOnFileProgress(it.Name, srcSize ? 100.0 * consumed / srcSize : 0, it.Operation, ppProcess, cancel);
                double total = FProcessedFilesTotalSize
                                   ? 100.0 * (FProcessedFilesSize + consumed) / FProcessedFilesTotalSize
                                   : 50.0;
                bool cancel2 = false;
                DoOnOverallProgress(std::min(total, 100.0), FOverallOperation, ppProcess, cancel2);
                if (FProgressCancel) break;
            }
            int64_t want = std::min<int64_t>(blockSize, srcSize - consumed);
            int64_t got = src.Read(in.data(), want);
            // A short read is taken as the source having ended early. The size test after the loop
            // turns this into an error.
            if (got < want) break;
            crc = Crc32Update(crc, in.data(), static_cast<size_t>(got));
            bool last = consumed + got == srcSize;
            if (deflating) {
                z_stream& z = *stream;
                z.next_in = in.data();
                z.avail_in = static_cast<uInt>(got);
                int r;
                // A full output buffer means deflate may hold more, so it is called again. On the
                // last block the loop goes on until Z_STREAM_END; without that the tail of the
                // stream would be missing.
                do {
                    z.next_out = outBuf.data();
                    z.avail_out = static_cast<uInt>(outBuf.size());
                    r = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
                    // Z_BUF_ERROR is no failure here: it comes when the output was filled exactly
                    // and the next call has nothing left to give.
                    if (r == Z_STREAM_ERROR) throw EArchiveError("error " + std::to_string(r));
                    size_t produced = outBuf.size() - z.avail_out;
                    if (produced) {
                        if (enc) enc->Encrypt(outBuf.data(), produced);
                        if (!WriteWithRetry(out, outBuf.data(), static_cast<int64_t>(produced))) {
                            writeFailed = true;
                            break;
                        }
                        comp += static_cast<int64_t>(produced);
                    }
                } while (z.avail_out == 0 || (last && r != Z_STREAM_END));
            } else {
                // Encrypts in place, so the CRC above has to be taken first.
                if (enc) enc->Encrypt(in.data(), static_cast<size_t>(got));
                if (!WriteWithRetry(out, in.data(), got)) writeFailed = true;
                else comp += got;
            }
            if (writeFailed) break;
            consumed += got;
        }
    }
    FProcessedFilesSize += srcSize;
    // Comes before the size test, because a cancelled entry also has fewer bytes consumed and must
    // not be reported as a changed source.
    if (FProgressCancel || writeFailed) return false;
    if (consumed != srcSize) Raise(kNativeSourceSizeChanged, {srcSize, consumed});
    crc = ~crc;
    if (enc && enc->NeedsCrcFirst() && crc != firstCrc) Raise(kNativeSourceSizeChanged, {srcSize, consumed});  // changed while read
    if (enc) {
        std::vector<uint8_t> t = enc->Trailer();
        if (!t.empty()) {
            if (!WriteWithRetry(out, t.data(), static_cast<int64_t>(t.size()))) return false;
            comp += static_cast<int64_t>(t.size());
        }
    }
    TSCZipCentralDir& c = it.CentralDir;
    c.crc32 = enc ? enc->StoredCrc(crc) : crc;
    bool always = Zip64Mode == zmAlways;
    if (comp >= static_cast<int64_t>(kEscape32) || srcSize >= static_cast<int64_t>(kEscape32) || always) {
        if (Zip64Mode == zmDisabled) Raise(kNativeZip64DisabledForSource, {it.SrcFileName.empty() ? it.Name : it.SrcFileName});
        it.bHugeFile = true;
    }
    // Each size is escaped by itself. A source of 5,000,000,000 bytes packed to 1,000,000,000 has
    // an escaped unCompSize and a plain compSize, unless zmAlways escapes both.
    if (comp >= static_cast<int64_t>(kEscape32) || always) {
        c.compSize = kEscape32;
        it.Zip64ExtInfo.compSize = comp;
    } else {
        c.compSize = static_cast<uint32_t>(comp);
    }
    if (srcSize >= static_cast<int64_t>(kEscape32) || always) {
        c.unCompSize = kEscape32;
        it.Zip64ExtInfo.uncompSize = srcSize;
    } else {
        c.unCompSize = static_cast<uint32_t>(srcSize);
    }
    uint16_t method = srcSize == 0 ? 0 : realMethod;
    c.compMethod = enc ? enc->StoredMethod(method) : method;
    it.CompressionMethod = method;
    return true;
}

// Writes one entry at the present position of out: a local header with provisional values, then
// the data, then the header once more with the real CRC, method and sizes. Cancelling or a failed
// write returns false, source errors are thrown; CommitUpdate cuts off what a thrown attempt had
// written.
bool TSCBaseArchiver::StoreEntry(int index, TStream& out, TSCAction& /*action*/) {
    UpdateCompressionMethod();
    TDirItem& it = FDMHandle->CDir.ItemsPtr(index);
    const std::string evName =
        (it.Operation == poAdd || it.Operation == poMove) && !it.SrcFileName.empty() ? it.SrcFileName : it.Name;
    bool cancel = false;
    DoOnFileProgress(evName, 0, it.Operation, ppStart, cancel);
    if (cancel || FProgressCancel) return false;

    TSCZipCentralDir& c = it.CentralDir;
    bool folder = (c.externalAttr & faDirectory) != 0;
    std::string nameBytes;
    bool utf8 = EncodeEntryName(it.Name, Options.OEMFileNames, nameBytes);
    if (utf8) c.genPurposeFlag |= kFlagUtf8;
    else c.genPurposeFlag &= static_cast<uint16_t>(~kFlagUtf8);
    if (nameBytes.size() > 0xFFFF) nameBytes.resize(0xFFFF);
    it.RawName = nameBytes;
    it.RawNameValid = true;
    // A retry enters here with what the failed attempt left behind, so the Zip64 state is set back
    // first.
    it.bHugeFile = false;
    it.Zip64ExtInfo = TSCZip64ExtendedInfo();

    std::unique_ptr<TFileStream> file;
    TStream* src = nullptr;
    int64_t srcSize = 0, savedPos = 0;
    if (!folder) {
        if (it.Stream) {
            src = it.Stream.get();
            savedPos = src->Position();
            srcSize = src->Size();
        } else {
            if (it.SrcFileName.size() > 4095) Raise(kNativeNameTooLong, {it.SrcFileName});
            try {
                file = std::make_unique<TFileStream>(it.SrcFileName, fmOpenRead);
            } catch (const EArchiveError&) {
                Raise(kNativeCannotOpenSource, {it.SrcFileName});
            }
            src = file.get();
            srcSize = src->Size();
        }
    }
    // A caller's stream is left where it was found.
    rtl::TFinally restore{[s = src, pos = savedPos, caller = it.Stream != nullptr && !it.bDestroyStream]() noexcept {
        // Errors are swallowed because this runs during unwinding too, and an exception leaving a
        // noexcept function ends the program.
        if (s && caller) try {
                s->SetPosition(pos);
            } catch (...) {
            }
    }};

    const bool always = Zip64Mode == zmAlways;
    const bool hugeSource = srcSize >= static_cast<int64_t>(kEscape32);
    if (hugeSource && Zip64Mode == zmDisabled) Raise(kNativeZip64DisabledForData, {it.SrcFileName.empty() ? it.Name : it.SrcFileName});
    // Decided once, before the header is written. If it is true, the header carries escape values
    // and a 20-byte block even when the packed size turns out small, so the header need not grow
    // afterwards.
    const bool zip64Local = !folder && (hugeSource || always || (Zip64Mode != zmDisabled && MayNeedZip64(srcSize)));
    int64_t localOff = out.Position();
    it.SetLocalHeaderOffset(localOff, always);

    uint16_t version = hugeSource ? 45 : (Options.OEMFileNames ? 20 : 0x0B14);
    c.versionMadeBy = c.extractVersion = version;
    // A UTF-8 name is not in the OEM code page: say so by the NTFS host number,
    // which readers do not put through an OEM conversion.
    if (utf8) c.versionMadeBy = static_cast<uint16_t>(0x0B00 | (version & 0xFF));
    std::unique_ptr<TEntryEncryptor> enc;
    if (folder) {
        c.genPurposeFlag = 2;
    } else if (!it.Password.empty()) {
        enc = MakeEntryEncryptor(EncryptionMethod, it.Password, srcSize);
        c.genPurposeFlag |= kFlagEncrypted;
        it.SCEncryptionAlgorithm = EncryptionMethod;
    } else {
        c.genPurposeFlag &= static_cast<uint16_t>(~kFlagEncrypted);
    }
    // Empty files and folders are stored. Any method other than 0 and 8 is written as 8.
    uint16_t realMethod = folder || srcSize == 0 ? 0 : it.CompressionMethod;
    if (realMethod != 0 && realMethod != 8) realMethod = 8;

    TSCZipLocalHeader lh;
    lh.extractVersion = version;
    lh.genPurposeFlag = c.genPurposeFlag;
    lh.compMethod = enc ? enc->StoredMethod(realMethod) : realMethod;
    lh.lastModTime = c.lastModTime;
    lh.lastModDate = c.lastModDate;
    lh.crc32 = folder ? 0 : 0xFFFFFFFFu;
    lh.compSize = zip64Local ? kEscape32 : 0;
    lh.unCompSize = zip64Local ? kEscape32 : static_cast<uint32_t>(srcSize);
    lh.nameLength = static_cast<uint16_t>(nameBytes.size());
    std::vector<uint8_t> extra;
    // Two bytes of id, two of length and two 8-byte sizes make 20. The block goes first in the
    // extra data, so the patch below finds it directly behind the name.
    if (zip64Local) extra.resize(20, 0);
    it.ExtraFields.clear();
    if (UnicodeFilenames) {
        TUnicodeExtendedInfo u;
        u.Name = Utf8ToUtf16(it.Name);
        it.ExtraFields.push_back(TSCExtraFieldDataBlock{kUnicodeNameExtraId, u.Save()});
    }
    if (enc)
        for (auto& b : enc->ExtraBlocks(realMethod)) it.ExtraFields.push_back(b);
    for (const auto& b : it.ExtraFields) AppendExtraBlock(extra, b);
    lh.extraLength = static_cast<uint16_t>(extra.size());
    uint8_t hb[kLocalHeaderSize];
    EncodeLocalHeader(lh, hb);
    if (!WriteWithRetry(out, hb, sizeof hb) ||
        !WriteWithRetry(out, nameBytes.data(), static_cast<int64_t>(nameBytes.size())) ||
        !WriteWithRetry(out, extra.data(), static_cast<int64_t>(extra.size())))
        return false;

    if (folder) {
        c.compMethod = 0;
        c.crc32 = 0;
        c.compSize = c.unCompSize = 0;
        it.CompressionMethod = 0;
    } else {
        if (!CompressEntry(*src, srcSize, out, it, realMethod, enc.get())) return false;
        lh.crc32 = c.crc32;
        lh.compMethod = c.compMethod;
        // When Zip64 was chosen the 32-bit field keeps its escape value and the real size goes
        // into the reserved block.
        if (!zip64Local) lh.compSize = static_cast<uint32_t>(it.CompressedSize());
        int64_t end = out.Position();
        out.SetPosition(localOff);
        // The header has a fixed length, so rewriting it leaves name, extra data and contents
        // where they are.
        EncodeLocalHeader(lh, hb);
        out.WriteBuffer(hb, sizeof hb);
        if (zip64Local) {
            out.Seek(static_cast<int64_t>(nameBytes.size()), soCurrent);
            uint8_t zb[20];
            EncodeZip64LocalBlock(zb, static_cast<uint64_t>(srcSize), static_cast<uint64_t>(it.CompressedSize()));
            out.WriteBuffer(zb, sizeof zb);
        }
        out.SetPosition(end);
    }
    // Only dropped after success: a retry still needs the buffered copy.
    if (it.bDestroyStream) it.Stream.reset();
    bool c2 = false;
    DoOnFileProgress(evName, 100, it.Operation, ppEnd, c2);
    return true;
}

// Carries an entry over without recompressing. Only a renamed one gets a new local header; for the
// others header, name, extra data, contents and descriptor are copied as one range. Offsets are
// checked against the old size first, and an entry that does not fit raises an error naming it.
void TSCBaseArchiver::CopyEntry(int index, TStream& old, TStream& out, int64_t oldSize) {
    TDirItem& it = FDMHandle->CDir.ItemsPtr(index);
    int64_t srcOff = it.LocalHeaderOffset();
    if (srcOff < 0 || srcOff > oldSize - static_cast<int64_t>(kLocalHeaderSize))
        throw EArchiveError("The local header of \"" + it.Name + "\" lies outside the archive");
    uint8_t hb[kLocalHeaderSize];
    old.SetPosition(srcOff);
    old.ReadBuffer(hb, sizeof hb);
    TSCZipLocalHeader lh = DecodeLocalHeader(hb);
    if (lh.signature != kLocalHeaderSignature) throw EArchiveError("The local header of \"" + it.Name + "\" is damaged");
    int64_t comp = it.CompressedSize();
    // Uses the lengths from the local header, since its extra data can differ in length from that
    // of the central record.
    int64_t dataOff = srcOff + static_cast<int64_t>(kLocalHeaderSize) + lh.nameLength + lh.extraLength;
    int64_t dataEnd = dataOff + comp;
    if (dataEnd > oldSize) throw EArchiveError("The data of \"" + it.Name + "\" runs past the archive");
    if (lh.genPurposeFlag & kFlagDataDescriptor) {  // keep the descriptor behind the data
        // A descriptor is a 4-byte CRC and two sizes: 4 + 4 + 4 = 12 bytes, or 4 + 8 + 8 = 20 with
        // 64-bit sizes. Its signature is optional in the format, hence the look at the next four
        // bytes.
        bool z64 = it.CentralDir.compSize == kEscape32 || it.CentralDir.unCompSize == kEscape32;
        int64_t len = z64 ? 20 : 12;
        if (dataEnd + 4 <= oldSize) {
            uint8_t s[4];
            old.SetPosition(dataEnd);
            old.ReadBuffer(s, 4);
            if (GetU32(s) == kDataDescriptorSignature) len += 4;
        }
        dataEnd = std::min(dataEnd + len, oldSize);
    }
    int64_t newOff = out.Position();
    it.SetLocalHeaderOffset(newOff, it.CentralDir.relOffsetLH == kEscape32 || it.CentralDir.unCompSize == kEscape32);
    bool renamed = it.Modified && it.Operation == poRename;
    if (!renamed) {
        CopyRange(old, srcOff, out, dataEnd - srcOff);
        return;
    }
    std::string nameBytes;
    TSCZipCentralDir& c = it.CentralDir;
    if (EncodeEntryName(it.Name, Options.OEMFileNames, nameBytes)) {
        c.genPurposeFlag |= kFlagUtf8;
        c.versionMadeBy = static_cast<uint16_t>(0x0B00 | (c.versionMadeBy & 0xFF));
    } else {
        c.genPurposeFlag &= static_cast<uint16_t>(~kFlagUtf8);
    }
    it.RawName = nameBytes;
    it.RawNameValid = true;
    std::vector<uint8_t> extra;
    if (lh.unCompSize == kEscape32 || lh.compSize == kEscape32) {
        uint8_t zb[20];
        EncodeZip64LocalBlock(zb, static_cast<uint64_t>(it.UncompressedSize()), static_cast<uint64_t>(comp));
        extra.insert(extra.end(), zb, zb + 20);
    }
    // When the local header needs a Zip64 block it was built just above; the directory's own one
    // is left out so that there are not two.
    for (const auto& b : it.ExtraFields)
        if (b.headerID != kZip64ExtraId) AppendExtraBlock(extra, b);
    // Only the UTF-8 bit follows the new name. The others describe the data, which is copied as it
    // is.
    lh.genPurposeFlag = static_cast<uint16_t>((lh.genPurposeFlag & ~kFlagUtf8) | (c.genPurposeFlag & kFlagUtf8));
    lh.nameLength = static_cast<uint16_t>(nameBytes.size());
    lh.extraLength = static_cast<uint16_t>(extra.size());
    EncodeLocalHeader(lh, hb);
    out.WriteBuffer(hb, sizeof hb);
    out.WriteBuffer(nameBytes.data(), static_cast<int64_t>(nameBytes.size()));
    out.WriteBuffer(extra.data(), static_cast<int64_t>(extra.size()));
    CopyRange(old, dataOff, out, dataEnd - dataOff);
}

// Puts directory and comment back to the last committed state. The archive file is not touched.
void TSCBaseArchiver::RollbackUpdate() {
    if (!FDMHandle) return;
    FDMHandle->CDir.Assign(FDMHandle->RBCDir);
    FDMHandle->ArchiveComment = FRBComment;
}

// Runs in fixed stages: find what changed, build the new archive in a temporary place, install it,
// then delete moved sources and take a new snapshot. An exception before the install is complete
// rolls the directory back. An entry that failed and was ignored does not stop the rest, but its
// error is thrown at the end.
void TSCBaseArchiver::CommitUpdate() {
    if (FUpdateCount <= 0) return;
    // Cleared first, so that a second call from within this one returns at once.
    FUpdateCount = 0;
    FProcessedFileNo = FProcessedFileCount = 0;
    FProcessedFilesTotalSize = FProcessedFilesSize = 0;
    FProgressCancel = false;
    FProgressEnabled = true;
    TSCDirArray& cd = FDMHandle->CDir;
    TSCDirArray& rb = FDMHandle->RBCDir;
    // Deletions leave no modified entry behind, so poDelete stands unless one is found.
    FOverallOperation = poDelete;
    bool anyModified = false;
    for (int i = 0; i < cd.Count(); ++i) {
        const TDirItem& it = cd.ItemsPtr(i);
        if (!it.Modified) continue;
        if (!anyModified) FOverallOperation = it.Operation;
        anyModified = true;
        FProcessedFilesTotalSize += it.UncompressedSize();
        ++FProcessedFileCount;
    }
    int n = std::min(cd.Count(), rb.Count());
    int first = n;
    // With old entries A, B, C, D and B deleted, index 1 holds C against B and first is 1. If E is
    // only appended, all four agree and first is 4, the old count.
    for (int i = 0; i < n; ++i)
        if (rb.ItemsPtr(i).Name != cd.ItemsPtr(i).Name || cd.ItemsPtr(i).Modified) {
            first = i;
            break;
        }
    bool cancel = false;
    DoOnOverallProgress(0, FOverallOperation, ppStart, cancel);
    if (cancel) {
        RollbackUpdate();
        throw EArchiveNotWritten("The update was cancelled; the archive was not changed");
    }
    // The size test keeps a new, still empty archive from counting as unchanged: its directory has
    // yet to be written.
    if (first == cd.Count() && cd.Count() == rb.Count() && FDMHandle->ArchiveComment == FRBComment &&
        FCompressedStream->Size() > FDMHandle->StubSize) {
        bool c2 = false;
        DoOnOverallProgress(100, FOverallOperation, ppEnd, c2);
        return;  // nothing changed
    }

    const bool multiVolume = FSpanningMode != smNone && !FIsCustomStream && !FInMemory;
    if (multiVolume && (rb.Count() > 0 || !FCreatedByThisOpen)) {
        // The volumes of an existing set are read, never rewritten.
        RollbackUpdate();
        Raise(kNativeSpannedModification);
    }
    const bool fileBased = !FIsCustomStream && !FInMemory && !multiVolume;
    // A new archive with nothing committed yet has no former state to fall back on, which is why
    // its failures also set FCommitFailed.
    const bool fresh = FCreatedByThisOpen && !FUpdated && rb.Count() == 0;
    std::unique_ptr<TVolumeWriteStream> volumeOut;
    std::string newPath;
    std::unique_ptr<TStream> outOwner;
    // Without a file to write the new archive into, nothing is written: the
    // pending changes are rolled back as after any other failure.
    auto noUpdateFile = [&](const std::string& where) {
        RollbackUpdate();
        if (fresh) FCommitFailed = true;
        Raise(kNativeCannotCreateUpdateFile, {where});
    };
    // An archive reached through symbolic links is replaced where it lies: the
    // new file is written beside the file the links name and renamed over it,
    // so the links keep leading to the archive.
    const std::string installPath = fileBased ? ResolveLinks(FileName) : std::string();
    if (fileBased) {
        // The temporary file lies in the archive's own folder because a rename cannot cross file
        // systems.
        newPath = MakeTempFileName(ExtractFileDir(installPath));
        if (newPath.empty()) noUpdateFile(FileName);
    } else if (FIsCustomStream) {
        newPath = MakeTempFileName(TempDir);
        if (newPath.empty()) noUpdateFile(TempDir);
    }
    auto dropTemp = [&] {
        outOwner.reset();
        if (!newPath.empty()) DeleteFileName(newPath);
        newPath.clear();
        if (volumeOut) volumeOut->Abandon();
    };
    std::unique_ptr<ESCException> firstFailure;
    bool folderFlushed = true;  // after the rename: the update is done even when this fails
    try {
        if (multiVolume) {
            volumeOut = MakeVolumeWriter();
            if (FDMHandle->StubSize > 0) {
                // The stub goes whole onto the first volume.
                TSCVolumeNumberInfo first;
                first.SetFirstVolume(true);
                const int64_t limit = SpanningOptions.GetVolumeSize(first);
                if (limit > 0 && FDMHandle->StubSize > limit) Raise(kNativeStubLargerThanVolume);
                std::vector<uint8_t> stub(static_cast<size_t>(FDMHandle->StubSize));
                FCompressedStream->SetPosition(0);
                FCompressedStream->ReadBuffer(stub.data(), FDMHandle->StubSize);
                volumeOut->WriteAll(stub.data(), FDMHandle->StubSize, true);
            }
        }
        if (!newPath.empty()) outOwner = std::make_unique<TFileStream>(newPath, fmOpenReadWrite);
        else outOwner = std::make_unique<TMemoryStream>();
        TStream& out = *outOwner;
        TStream& old = *FCompressedStream;
        int64_t oldSize = old.Size();
        int64_t writePos;
        // With entries at offsets 0, 500 and 1200 and the directory at 2000, a change in entry 1
        // gives 500. Adding at the end gives 2000, so the old directory is left behind. Entries
        // before first are expected to lie below this offset.
        if (first < rb.Count()) writePos = rb.ItemsPtr(first).LocalHeaderOffset();
        else if (rb.Count() == 0)
            writePos = FDMHandle->StubSize;
        else
            writePos = FDMHandle->CentralDirOffset;
        writePos = std::clamp<int64_t>(writePos, 0, oldSize);
        CopyRange(old, 0, out, writePos);
        out.SetPosition(writePos);
        bool aborted = false;
        // No step in the loop head: after DeleteItem the next entry has moved to i and must not be
        // skipped.
        for (int i = first; i < cd.Count();) {
            TDirItem& it = cd.ItemsPtr(i);
            // Renaming and changes of attributes or comment leave the data alone, so CopyEntry is
            // enough.
            bool store = it.Modified && it.Operation != poRename && it.Operation != poChangeAttr &&
                         it.Operation != poChangeComment;
            if (!store) {
                CopyEntry(i, old, out, oldSize);
                ++i;
                continue;
            }
            TSCAction action = fxaIgnore;
            bool stored = false;
            while (true) {
                int64_t start = out.Position();
                try {
                    action = fxaIgnore;
                    stored = volumeOut ? StoreEntryOnVolumes(i, *volumeOut, action) : StoreEntry(i, out, action);
                } catch (const ESCException& e) {
                    // Cuts off what the failed attempt wrote, so a retry or the next entry starts
                    // at the same offset.
                    out.SetSize(start);
                    out.SetPosition(start);
                    TDirItem& failed = cd.ItemsPtr(i);
                    std::string name = failed.Operation == poUpdate || failed.SrcFileName.empty() ? failed.Name
                                                                                                  : failed.SrcFileName;
                    DoOnProcessFileFailure(name, failed.Operation, e, action);
                    if (action == fxaRetry) continue;
                    if (!firstFailure) firstFailure = std::make_unique<ESCException>(e);
                    stored = false;
                }
                break;
            }
            if (action == fxaAbort) {
                aborted = true;
                break;
            }
            if (FProgressCancel) break;
            if (stored) {
                ++FProcessedFileNo;
                ++i;
                continue;
            }
            // The store was ignored: the archive keeps what it had for this name.
            TDirItem& ig = cd.ItemsPtr(i);
            int rbIndex = -1;
            bool inSnapshot = rb.FileExists(ig.Name, rbIndex);
            if (!inSnapshot || ig.Operation == poAdd) {
                cd.DeleteItem(i);
                continue;
            }
            // The snapshot item is needed whole: StoreEntry may already have put the new offset
            // into the entry, and CopyEntry must find the old one.
            cd.SetItem(i, rb.GetItem(rbIndex));
            CopyEntry(i, old, out, oldSize);
            ++i;
        }
        if (aborted || FProgressCancel) {
            dropTemp();
            RollbackUpdate();
            if (fresh) FCommitFailed = true;
            if (firstFailure) throw *firstFailure;
            throw EArchiveNotWritten("The update was cancelled; the archive was not changed");
        }
        if (firstFailure && fresh) {
            // A new archive that lacks a file it was asked to hold is not written at all.
            dropTemp();
            RollbackUpdate();
            FCommitFailed = true;
            throw *firstFailure;
        }
        if (volumeOut)
            FDMHandle->WriteDirToVolumes(*volumeOut);
        else
            FDMHandle->WriteDirAt(out, out.Position());
        // Install the new archive.
        if (volumeOut) {
            InstallVolumes(*volumeOut);
            volumeOut.reset();
            outOwner.reset();
            FFileOpenMode = fmOpenReadWrite | fmShareDenyWrite;
        } else if (fileBased) {
            auto* f = static_cast<TFileStream*>(outOwner.get());
            os::TFileStat st;
            const bool hadFile = os::FileSystem().Stat(installPath, st, true) && st.Kind == os::TFileKind::Regular;
            f->SetMode(hadFile ? st.Mode : os::FileSystem().CreationMode(0666));
            // The new archive is on the device before it takes the old one's
            // name; a failed flush leaves the old archive as it was.
            if (Options.FlushBuffers && !f->Flush()) Raise(kNativeWriteToStream);
            outOwner.reset();
            FOwnStream.reset();
            // The null pointer tells the catch block that the archive has to be opened again.
            FCompressedStream = nullptr;
            bool renamed = RenameFileName(newPath, installPath);
            if (renamed) {
                newPath.clear();
                if (Options.FlushBuffers) folderFlushed = FlushFolder(ExtractFileDir(installPath));
            }
            // Opened again whether or not the rename worked, and before the error is raised, so
            // the object has a usable stream in both cases.
            FOwnStream = std::make_unique<TFileStream>(FileName, fmOpenReadWrite);
            FCompressedStream = FOwnStream.get();
            FDMHandle->SetStream(FCompressedStream);
            if (!renamed) Raise(kNativeCannotReplaceArchive, {FileName});
            if (FFileOpenMode == fmCreate) FFileOpenMode = fmOpenReadWrite | fmShareDenyWrite;
        } else if (FInMemory) {
            FOwnStream = std::move(outOwner);
            FCompressedStream = FOwnStream.get();
            FDMHandle->SetStream(FCompressedStream);
        } else {
            // The stream object stays the same and only its contents are exchanged. This can start
            // only now, as the new archive was built from those contents.
            FCompressedStream->SetSize(0);
            FCompressedStream->SetPosition(0);
            CopyRange(*outOwner, 0, *FCompressedStream, outOwner->Size());
            dropTemp();
        }
    } catch (...) {
        dropTemp();
        if (FCompressedStream == nullptr) {  // lost between close and reopen: open the file as it is now
            try {
                FOwnStream = std::make_unique<TFileStream>(FileName, fmOpenReadWrite);
                FCompressedStream = FOwnStream.get();
                FDMHandle->SetStream(FCompressedStream);
            } catch (...) {
            }
        }
        RollbackUpdate();
        if (fresh) FCommitFailed = true;
        throw;
    }
    // Done: the new directory is in place. Delete the sources of moved files.
    for (int i = 0; i < cd.Count(); ++i) {
        TDirItem& it = cd.ItemsPtr(i);
        if (!it.Modified || it.Operation != poMove || it.IsFolder() || it.SrcFileName.empty()) continue;
        TSCAction action = fxaIgnore;
        do {
            // First a plain delete, then one after clearing the attributes; a file that is already
            // gone counts as deleted. Sources are removed only here, after the install, so a
            // failed commit leaves them in place.
            if (DeleteFileName(it.SrcFileName) || (SetFileAttr(it.SrcFileName, 0) && DeleteFileName(it.SrcFileName)) ||
                !FileExists(it.SrcFileName))
                break;
            DoOnProcessFileFailure(it.SrcFileName, poMove, ESCException(kNativeCannotDeleteMovedFile, {it.SrcFileName}, Name), action);
        } while (action == fxaRetry);
        if (action == fxaAbort) break;
    }
    // Goes backwards because SearchFiles enters a folder before its contents, so inner folders are
    // removed before the outer ones.
    for (int i = cd.Count() - 1; i >= 0; --i) {
        TDirItem& it = cd.ItemsPtr(i);
        if (!it.Modified || it.Operation != poMove || !it.IsFolder() || it.SrcFileName.empty()) continue;
        TSCAction action = fxaIgnore;
        do {
            if (RemoveDirTree(it.SrcFileName)) break;
            DoOnProcessFileFailure(it.SrcFileName, poMove, ESCException(kNativeCannotDeleteMovedFolder, {it.SrcFileName}, Name), action);
        } while (action == fxaRetry);
        // Aborting ends the deletions only; the new archive stays.
        if (action == fxaAbort) break;
    }
    for (int i = 0; i < cd.Count(); ++i) {
        TDirItem& it = cd.ItemsPtr(i);
        it.Modified = false;
        if (it.bDestroyStream) it.Stream.reset();
        it.OldName.clear();
    }
    // From here on a rollback leads to the state just written.
    FDMHandle->RBCDir.Assign(cd);
    FRBComment = FDMHandle->ArchiveComment;
    bool c3 = false;
    DoOnOverallProgress(100, FOverallOperation, ppEnd, c3);
    // Entries that could not be stored were ignored: the archive holds the rest,
    // and the caller learns that it is not complete.
    if (firstFailure) throw *firstFailure;
    // The new archive is in place, but its name may not survive a power cut.
    if (!folderFlushed) Raise(kNativeWriteToStream);
}

}  // namespace archive
