/*
 * Wraps a FileSystem writer on a scratch path as a PendingFile. Bytes go to the scratch file.
 * Commit closes it if it is still open and renames it over the target. Destroying it before a
 * successful commit drops the writer and deletes the scratch file.
 */
#include "scratch_file.hpp"

namespace vornak::win::detail {

namespace {

class ScratchPendingFile : public PendingFile {
public:
    ScratchPendingFile(FileSystem& fs, WinPath scratch, WinPath target, std::unique_ptr<FileWriter> writer)
        : fs_(fs), scratch_(std::move(scratch)), target_(std::move(target)), writer_(std::move(writer)) {}
    ~ScratchPendingFile() override {
        if (committed_) return;
        // This also runs after a failed rename. The writer is released before the scratch file is
        // removed.
        writer_.reset();
        (void)fs_.remove_file(scratch_);
    }
    Status write_all(std::span<const uint8_t> bytes) override { return writer_->write_all(bytes); }
    Status close() override {
        closed_ = true;
        return writer_->close();
    }
    Status commit() override {
        if (committed_) return Status::success();
        if (!closed_) {
            if (Status closed = close(); !closed.ok()) return closed;
        }
        Status moved = fs_.rename(scratch_, target_);
        // A failed rename leaves committed_ false. A later commit then retries only the rename,
        // since closed_ is already set, and the destructor still deletes the scratch file.
        committed_ = moved.ok();
        return moved;
    }

private:
    FileSystem& fs_;
    WinPath scratch_;
    WinPath target_;
    std::unique_ptr<FileWriter> writer_;
    bool closed_ = false;
    bool committed_ = false;
};

}  // namespace

Result<std::unique_ptr<PendingFile>> create_scratch_pending(FileSystem& fs, const WinPath& scratch, const WinPath& target) {
    Result<std::unique_ptr<FileWriter>> writer = fs.create(scratch);
    if (!writer.ok()) return std::move(writer).take_error();
    return std::unique_ptr<PendingFile>(std::make_unique<ScratchPendingFile>(fs, scratch, target, std::move(*writer)));
}

}  // namespace vornak::win::detail
