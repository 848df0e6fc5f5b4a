#pragma once
// Internal: a pending file the way Windows makes one, through a FileSystem's own calls: written
// under its scratch name, renamed over its target on commit, deleted when dropped before that.
#include <memory>

#include "vornak/win/platform.hpp"

namespace vornak::win::detail {

// Makes the scratch file (emptying one of that name) and returns it as pending for target.
Result<std::unique_ptr<PendingFile>> create_scratch_pending(FileSystem& fs, const WinPath& scratch, const WinPath& target);

// A folder known by its path only: every file made in it goes through its scratch name.
class ScratchFolder : public Folder {
public:
    ScratchFolder(FileSystem& fs, WinPath path) : fs_(fs), path_(std::move(path)) {}
    Result<std::unique_ptr<PendingFile>> create_pending(std::u16string_view name, std::u16string_view scratch_name) override {
        return create_scratch_pending(fs_, path_.join(scratch_name), path_.join(name));
    }

private:
    FileSystem& fs_;
    WinPath path_;
};

}  // namespace vornak::win::detail
