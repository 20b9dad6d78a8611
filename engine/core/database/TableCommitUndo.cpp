#include "engine/core/database/TableCommitUndo.h"

#include <algorithm>

#include "engine/core/engine/DataEngine.h"
#include "engine/core/engine/EngineErrors.h"
#include "engine/core/files/Buffer.h"
#include "engine/core/files/BufferedFile.h"
#include "engine/core/tables/TableFileIO.h"

namespace quarry {

void TTableCommitUndo::Capture(TBufferedFile& file) {
    TFileImage image;
    image.File = &file;
    image.Size = file.GetSize();
    const int64_t headerBytes = std::min<int64_t>(image.Size, file.HeaderSize());
    image.Header.resize(size_t(std::max<int64_t>(0, headerBytes)));
    if (!image.Header.empty()) ReadAt(file, 0, image.Header.data(), int32_t(image.Header.size()));
    const int32_t blockSize = file.IOBlockSize();
    for (TBuffer* buffer : file.WriteQueue()) {
        image.Queued.push_back(buffer);
        const int64_t position = file.BlockPosition(buffer->Number());
        if (position + blockSize > image.Size) continue;  // beyond the old end: the cut takes it back
        TBlockImage block;
        block.Position = position;
        block.Bytes.resize(size_t(blockSize));
        ReadAt(file, position, block.Bytes.data(), blockSize);
        image.Blocks.push_back(std::move(block));
    }
    FFiles.push_back(std::move(image));
}

void TTableCommitUndo::Restore() {
    for (TFileImage& image : FFiles) {
        TBufferedFile& file = *image.File;
        for (const TBlockImage& block : image.Blocks)
            WriteAt(file, block.Position, block.Bytes.data(), int32_t(block.Bytes.size()));
        if (!image.Header.empty()) WriteAt(file, 0, image.Header.data(), int32_t(image.Header.size()));
        if (file.GetSize() != image.Size) TruncateAt(file, image.Size);
        if (!file.Flush()) {
            TErrorContext context;
            context.TableName = file.TableName();
            context.DatabaseName = file.ProperDataDirectoryName();
            file.DataEngine().RaiseError(QUARRY_WRITEERR, context);
        }
        // Every change is pending again: written buffers go back on the queue.
        for (TBuffer* buffer : image.Queued) {
            if (buffer->IsDirty()) continue;
            buffer->SetIsDirty(true);
            buffer->IncUseCount();
            file.PutBuffer(buffer);
        }
        file.UpdateHeaderStamp();
    }
}

}  // namespace quarry
