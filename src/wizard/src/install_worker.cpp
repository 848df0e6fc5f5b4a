#include "vornak/wizard/install_worker.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <string>
#include <vector>

#include "vornak/base/text.hpp"
#include "vornak/install/install_dir.hpp"
#include "vornak/wizard/action_lock.hpp"
#include "vornak/wizard/bundle.hpp"
#include "vornak/wizard/install_location.hpp"
#include "vornak/wizard/page_hooks.hpp"

namespace vornak::wizard {

using win::WinPath;

namespace {

constexpr std::string_view kPreparing = "Đang khởi tạo thư mục đích và kiểm tra chữ ký bộ cài...";
constexpr std::string_view kExeNotFound = "Lỗi đọc file Setup: ";
constexpr std::string_view kExeNotRead = "Lỗi nạp bộ nhớ đệm Setup: ";
constexpr std::string_view kBundleNotFound =
    "Không tìm thấy gói dữ liệu nén trong Setup.exe (Vui lòng tải lại bản Full Setup).";
constexpr std::string_view kBundleDamaged =
    "Gói dữ liệu nén trong Setup.exe bị hỏng (Vui lòng tải lại bản Full Setup).";
constexpr std::string_view kEntryDamagedHead = "Lỗi giải nén: ";
constexpr std::string_view kEntryDamagedTail = " (Vui lòng tải lại bản Full Setup).";
constexpr std::string_view kFolderNotCreated = "Không thể tạo thư mục cài đặt: ";
constexpr std::string_view kFileNotWritten = "Không thể ghi tệp: ";
constexpr std::string_view kChooseAnotherFolder = " (Vui lòng chọn thư mục khác).";
constexpr std::string_view kScratchPrefix = ".vornak_new_";
constexpr std::string_view kScratchSuffix = ".tmp";
// The mapped Setup is given back in steps of this size as the worker leaves it behind, and its
// pages are mapped in at most this far ahead of the worker.
constexpr size_t kReleaseStep = 8 * 1024 * 1024;
constexpr size_t kMapAhead = 24 * 1024 * 1024;
constexpr size_t kTouchStep = 1024 * 1024;
// Threads that search the Setup for its bundle.
constexpr unsigned kSearchThreads = 4;
constexpr std::string_view kExtracting = "Đang giải nén: ";
constexpr std::string_view kDesktopShortcut = "Đang tạo biểu tượng ngoài Màn hình chính (Desktop Shortcut)...";
constexpr std::string_view kStartMenuShortcut = "Đang tạo lối tắt trong Start Menu Programs...";
constexpr std::string_view kRegistering = "Đang đăng ký Vornak Plotmere vào Windows Installed Apps...";
constexpr std::string_view kDone = "Cài đặt hoàn tất 100%!";
constexpr std::u16string_view kShortcutDescription = u"Vornak Plotmere v1.10.4.0 — Multi-Chart Desktop Terminal";

// Whether a name is one of the worker's scratch files: ".vornak_new_<n>.tmp" or
// ".vornak_new_<n>_<m>.tmp", letter case aside.
bool is_scratch_name(std::string_view name) {
    if (name.size() < kScratchPrefix.size() + 1 + kScratchSuffix.size()) return false;
    if (!text::ascii_iequals(name.substr(0, kScratchPrefix.size()), kScratchPrefix) ||
        !text::ascii_iequals(name.substr(name.size() - kScratchSuffix.size()), kScratchSuffix)) {
        return false;
    }
    const std::string_view middle =
        name.substr(kScratchPrefix.size(), name.size() - kScratchPrefix.size() - kScratchSuffix.size());
    const auto all_digits = [](std::string_view s) {
        return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    const size_t underscore = middle.find('_');
    if (underscore == std::string_view::npos) return all_digits(middle);
    return all_digits(middle.substr(0, underscore)) && all_digits(middle.substr(underscore + 1));
}

// A folder's key among those an install visits: its path, ASCII-lower-cased.
std::u16string folder_key(const WinPath& folder) {
    std::u16string key = folder.units();
    for (char16_t& c : key) {
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    }
    return key;
}

// Keeps the part of the mapped Setup around the reader resident and nothing else. Behind the
// reader, pages are given back. Ahead of it, a helper thread reads one byte of each page: the
// first read of a mapped page can cost more than decoding it (the system has to map it in), and
// so that cost is paid on another core while the reader decodes.
class ReadWindow {
public:
    explicit ReadWindow(win::MappedFile& file) : file_(file) {}
    ~ReadWindow() { stop(); }
    ReadWindow(const ReadWindow&) = delete;
    ReadWindow& operator=(const ReadWindow&) = delete;

    // The reader starts at offset and goes towards the end.
    void start(size_t offset) {
        reader_.store(offset);
        notified_at_ = offset;
        released_up_to_ = offset;
        try {
            helper_ = std::thread([this, offset] { map_ahead(offset); });
        } catch (const std::system_error&) {
            // Without the helper the reader maps its pages itself.
        }
    }
    // Everything before offset is behind the reader.
    void at(size_t offset) {
        reader_.store(offset);
        // The helper sleeps only when it is far enough ahead; waking it for every small entry
        // would cost two context switches per file for nothing. It is woken once the reader
        // has gone a whole step of its own.
        if (offset >= notified_at_ + kTouchStep) {
            notified_at_ = offset;
            reader_.notify_one();
        }
        if (offset >= released_up_to_ + kReleaseStep) {
            file_.release(released_up_to_, offset - released_up_to_);
            released_up_to_ = offset;
        }
    }
    void stop() {
        stopping_.store(true);
        reader_.fetch_add(1);
        reader_.notify_one();
        if (helper_.joinable()) helper_.join();
    }

private:
    void map_ahead(size_t from) {
        const std::span<const uint8_t> bytes = file_.bytes();
        constexpr size_t kPage = 4096;
        uint8_t sink = 0;
        size_t next = from / kPage * kPage;
        while (next < bytes.size() && !stopping_.load()) {
            const size_t reader = reader_.load();
            const size_t limit = std::min(bytes.size(), reader + kMapAhead);
            if (next >= limit) {
                reader_.wait(reader);
                continue;
            }
            // A helper that fell behind (its core busy with other work) starts again at the
            // reader: what lies behind it has been read and given back, and mapping it in
            // again would only cost time and keep pages resident that nothing releases. It
            // looks at the reader every megabyte, so that it never runs far behind it.
            next = std::max(next, reader / kPage * kPage);
            const size_t end = std::min(limit, next + kTouchStep);
            for (; next < end; next += kPage) sink ^= *static_cast<const volatile uint8_t*>(bytes.data() + next);
        }
        sink_.store(sink, std::memory_order_relaxed);
    }

    win::MappedFile& file_;
    size_t released_up_to_ = 0;
    size_t notified_at_ = 0;  // where the reader was when the helper was last woken
    std::atomic<size_t> reader_{0};
    std::atomic<bool> stopping_{false};
    std::atomic<uint8_t> sink_{0};  // keeps the helper's reads from being optimised away
    std::thread helper_;
};

// One thing the decoder asks of the thread that writes the files.
struct FileStep {
    enum class Kind {
        Line,   // a progress line: percentage, text
        Open,   // the next entry's file: text (the entry's name), index, target
        Write,  // decoded bytes of that file: bytes
        Close,  // the end of that file: text, the entry's 100 % line when it did not decode
        Stop,   // the install ends here: text, its 100 % line
    };
    Kind kind = Kind::Line;
    uint32_t percentage = 0;
    std::string text;
    uint32_t index = 0;
    WinPath target;
    std::span<const uint8_t> bytes;

    static FileStep line(uint32_t percentage, std::string text) { return {Kind::Line, percentage, std::move(text), 0, {}, {}}; }
    static FileStep open(std::string entry_name, uint32_t index, WinPath target) {
        return {Kind::Open, 0, std::move(entry_name), index, std::move(target), {}};
    }
    static FileStep write(std::span<const uint8_t> bytes) { return {Kind::Write, 0, {}, 0, {}, bytes}; }
    static FileStep close(std::string damage) { return {Kind::Close, 0, std::move(damage), 0, {}, {}}; }
    static FileStep stop(std::string line) { return {Kind::Stop, 100, std::move(line), 0, {}, {}}; }
};

// Carries out the decoder's file steps on a thread of its own and in their order, so that a
// file is written and put in place while the next entry is decoded. Once a step fails
// (carry_out says false), those after it are dropped. Without a thread the steps are carried
// out as they come.
//
// The decoded bytes wait in a small pool of pieces, which bounds the memory they hold: the
// decoder waits for a free piece when the writes fall behind. A piece is filled to its end
// before the next is taken, small files one after the other, so that a few pieces hold many
// small files and the decoder is woken once for many of them rather than once a file.
class FileThread : public PieceSink {
public:
    explicit FileThread(std::function<bool(FileStep&)> carry_out) : carry_out_(std::move(carry_out)) {
        try {
            thread_ = std::thread([this] { run(); });
        } catch (const std::system_error&) {
            // The steps are carried out as they come.
        }
    }
    ~FileThread() override { finish(); }
    FileThread(const FileThread&) = delete;
    FileThread& operator=(const FileThread&) = delete;

    void push(FileStep step) { push(Queued{std::move(step), nullptr}); }
    std::span<uint8_t> piece() override {
        if (filling_ == nullptr) filling_ = take_free_piece();
        return {filling_->bytes.get() + filling_->used, kDecodeOutputPiece - filling_->used};
    }
    Status put(size_t filled) override {
        Piece* const piece = filling_;
        const std::span<const uint8_t> bytes(piece->bytes.get() + piece->used, filled);
        piece->used += filled;
        {
            std::lock_guard lock(mu_);
            ++piece->holders;
            if (piece->used == kDecodeOutputPiece) {
                --piece->holders;  // the decoder is done with it
                filling_ = nullptr;
            }
        }
        push(Queued{FileStep::write(bytes), piece});
        // The decoding goes on only while its bytes are wanted.
        return stopped() ? make_error("the install has stopped") : Status::success();
    }
    // Whether a step failed: the steps still to come will be dropped.
    bool stopped() const { return stopped_.load(); }
    // Waits until every step has been carried out; whether all of them were.
    bool finish() {
        if (thread_.joinable()) {
            {
                std::lock_guard lock(mu_);
                finishing_ = true;
                steps_ready_.notify_one();
            }
            thread_.join();
        }
        return !stopped();
    }

private:
    static constexpr size_t kPieces = 4;

    struct Piece {
        std::unique_ptr<uint8_t[]> bytes = std::make_unique_for_overwrite<uint8_t[]>(kDecodeOutputPiece);
        size_t used = 0;     // handed over from its start
        size_t holders = 0;  // the decoder while it fills the piece, and each write of its bytes still to come
    };
    struct Queued {
        FileStep step;
        Piece* piece;  // whose bytes a write carries
    };

    void push(Queued queued) {
        if (!thread_.joinable()) {
            take(queued);
            return;
        }
        std::lock_guard lock(mu_);
        steps_.push_back(std::move(queued));
        steps_ready_.notify_one();
    }
    Piece* take_free_piece() {
        std::unique_lock lock(mu_);
        if (free_.empty() && pieces_.size() < kPieces) {
            pieces_.push_back(std::make_unique<Piece>());
            free_.push_back(pieces_.back().get());
        }
        // Woken only once half the pool is free again: the writes stay ahead by then.
        pieces_freed_.wait(lock, [&] { return !free_.empty() && (pieces_.size() < kPieces || free_.size() >= kPieces / 2); });
        Piece* piece = free_.back();
        free_.pop_back();
        piece->used = 0;
        piece->holders = 1;
        return piece;
    }
    void run() {
        std::unique_lock lock(mu_);
        for (;;) {
            steps_ready_.wait(lock, [&] { return !steps_.empty() || finishing_; });
            if (steps_.empty()) return;
            Queued queued = std::move(steps_.front());
            steps_.pop_front();
            lock.unlock();
            take(queued);
            lock.lock();
        }
    }
    // Carries out a step unless an earlier one failed, and lets go of its piece.
    void take(Queued& queued) {
        if (!stopped() && !carry_out_(queued.step)) stopped_.store(true);
        if (queued.piece == nullptr) return;
        std::lock_guard lock(mu_);
        if (--queued.piece->holders > 0) return;
        free_.push_back(queued.piece);
        if (free_.size() == kPieces / 2) pieces_freed_.notify_one();
    }

    std::function<bool(FileStep&)> carry_out_;
    std::mutex mu_;
    std::condition_variable steps_ready_;
    std::condition_variable pieces_freed_;
    std::deque<Queued> steps_;
    std::vector<std::unique_ptr<Piece>> pieces_;
    std::vector<Piece*> free_;
    Piece* filling_ = nullptr;  // the piece the decoder fills
    bool finishing_ = false;
    std::atomic<bool> stopped_{false};
    std::thread thread_;
};

class Installer {
public:
    explicit Installer(InstallRequest& request) : request_(request) {}

    void run();

private:
    void report(uint32_t percentage, std::string_view message) {
        if (request_.window) report_setup_progress(*request_.window, percentage, message);
    }
    static std::string not_written(std::string_view name) {
        return std::string(kFileNotWritten) + std::string(name) + std::string(kChooseAnotherFolder);
    }
    bool write_marker();
    // Extracts every entry; false (after its 100 % line) when the bundle proved damaged or a
    // file could not be written. The entries are decoded here; their files are made, written
    // and put in place on a FileThread, which also gives the progress lines, so that they come
    // in the order the work is done.
    bool extract(std::span<const uint8_t> file, const BundleLocation& location, ReadWindow& window);
    std::optional<WinPath> target_of(const BundleEntry& entry) const;
    // Carries out one step of the file thread; false once the install ends (its 100 % line
    // given).
    bool carry_out(FileStep& step);
    // Each entry decodes into a fresh file beside the target that is moved into place only once
    // the stream and its checksum verified: a damaged entry never leaves a partial file or
    // displaces a good one. Each gives the 100 % line that ends the install when the entry
    // cannot be placed.
    std::optional<std::string> open_file(const FileStep& step);
    std::optional<std::string> write_file(std::span<const uint8_t> bytes);
    // damage: the entry's 100 % line when it did not decode, else empty.
    std::optional<std::string> close_file(const std::string& damage);
    // The names in a folder that a scratch file must not take, ASCII-lower-cased.
    using TakenNames = std::set<std::string>;
    struct Folder {
        // Scratch-like names that stay (those that could not be removed, and entries of this
        // install so named).
        TakenNames taken;
        // Held open for the whole install, so that its files are made without walking its path
        // each time; none when it could not be made or opened.
        std::unique_ptr<win::Folder> open;
    };
    // On the first visit of a folder: makes it, and removes what an install that was stopped
    // half-way left of its scratch files there, before this install writes anything in it.
    Folder& visit_folder(const WinPath& folder);
    void move_out_of_the_way(const WinPath& target, uint32_t index);
    void write_registration();

    InstallRequest& request_;
    WinPath dir_;
    win::FileSystem& fs_ = win::fs();
    // What follows is the file thread's while the entries are extracted.
    std::map<std::u16string, Folder> folders_;  // by the folder's ASCII-lower-cased path
    struct OpenFile {
        std::string entry_name;
        uint32_t index = 0;
        WinPath target;
        std::string target_name;  // its file name, ASCII-lower-cased
        Folder* folder = nullptr;
        std::unique_ptr<win::PendingFile> file;
    };
    std::optional<OpenFile> open_;  // the file being written
};

void Installer::run() {
    report(3, kPreparing);
    dir_ = normalize_install_dir(request_.dir);
    // Without its folder nothing of the install can land anywhere: say so instead of going
    // through every step for nothing.
    if (!fs_.create_dir_all(dir_).ok() || !fs_.is_dir(dir_)) {
        report(100, std::string(kFolderNotCreated) + dir_.to_utf8_lossy() + std::string(kChooseAnotherFolder));
        return;
    }
    if (!write_marker()) {
        report(100, not_written(text::utf16_to_utf8_lossy(install::kMarkerFileName)));
        return;
    }
    if (request_.rt) {
        (void)fs_.create_dir_all(dir_.join(install::kRuntimeFolderName).join(install::kRuntimeInstallerFolderName));
    }

    const Result<WinPath> exe = win::process().current_exe();
    if (!exe.ok()) {
        report(100, std::string(kExeNotFound) + exe.error());
        return;
    }
    // The executable is mapped, not copied: entries are decoded straight from its pages, and
    // the pages behind the reader are given back as it goes.
    Result<std::unique_ptr<win::MappedFile>> mapped = fs_.map_read_only(*exe);
    if (!mapped.ok()) {
        report(100, std::string(kExeNotRead) + mapped.error());
        return;
    }
    const std::span<const uint8_t> file = (*mapped)->bytes();
    ReadWindow window(**mapped);
    // The search reads the file instead of touching its mapping: it goes over every byte once,
    // and the mapping's pages are then made only as the entries are decoded. Nothing else can
    // be done before it ends, so it takes a few threads.
    const Result<BundleLocation> found = locate_bundle_by_reading(
        file.size(), [&](uint64_t offset, std::span<uint8_t> out) { return (*mapped)->read_at(offset, out); },
        kSearchThreads);
    if (!found.ok()) {
        report(100, std::string(kExeNotRead) + found.error());
        return;
    }
    const BundleLocation& location = *found;
    if (location.kind != BundleLocation::Kind::Found) {
        // A marker without its entry count holds nothing to install either.
        report(100, kBundleNotFound);
        return;
    }
    window.start(location.first_entry);
    const bool extracted = extract(file, location, window);
    window.stop();
    if (!extracted) return;
    mapped->reset();

    const WinPath terminal = dir_.join(install::kTerminalExeName);
    const WinPath icon = dir_.join(install::kIconFileName);
    if (request_.dsk) {
        report(91, kDesktopShortcut);
        if (const std::optional<WinPath> link = install::desktop_shortcut_path()) create_shortcut(terminal, icon, *link);
    }
    if (request_.sm) {
        report(95, kStartMenuShortcut);
        if (const std::optional<WinPath> folder = install::start_menu_folder()) {
            (void)fs_.create_dir_all(*folder);
            create_shortcut(terminal, icon, folder->join(install::kShortcutFileName));
        }
    }
    if (request_.reg) {
        report(98, kRegistering);
        write_registration();
    }
    report(100, kDone);
    if (request_.window) report_setup_done(*request_.window, terminal.to_utf8_lossy());
}

bool Installer::write_marker() {
    Result<std::unique_ptr<win::FileWriter>> marker = fs_.create(dir_.join(install::kMarkerFileName));
    if (!marker.ok()) return false;
    const std::string_view content = install::kMarkerContent;
    const Status written = (*marker)->write_all(std::span(reinterpret_cast<const uint8_t*>(content.data()), content.size()));
    const Status closed = (*marker)->close();
    return written.ok() && closed.ok();
}

bool Installer::extract(std::span<const uint8_t> file, const BundleLocation& location, ReadWindow& window) {
    FileThread files([this](FileStep& step) { return carry_out(step); });
    const uint32_t count = location.entry_count;
    size_t pos = location.first_entry;
    for (uint32_t index = 0; index < count && !files.stopped(); ++index) {
        const std::optional<BundleEntry> entry = next_bundle_entry(file, pos, index);
        if (!entry) {
            // Fewer entries than the count promised: the file was cut short or overwritten.
            files.push(FileStep::stop(std::string(kBundleDamaged)));
            break;
        }
        if (entry->accepted) {
            const uint64_t percentage = 8 + (static_cast<uint64_t>(index) + 1) * 80 / count;
            files.push(FileStep::line(static_cast<uint32_t>(percentage),
                                      std::string(kExtracting) + entry->name + " (" +
                                          std::to_string(static_cast<uint64_t>(index) + 1) + "/" + std::to_string(count) + ")"));
            if (std::optional<WinPath> target = target_of(*entry)) {
                files.push(FileStep::open(entry->name, entry->index, std::move(*target)));
                const size_t data_offset = static_cast<size_t>(entry->data.data() - file.data());
                const Status decoded =
                    decode_entry(entry->data, files, [&](size_t consumed) { window.at(data_offset + consumed); });
                std::string damage;
                if (!decoded.ok()) damage = std::string(kEntryDamagedHead) + entry->name + std::string(kEntryDamagedTail);
                files.push(FileStep::close(std::move(damage)));
            }
        }
        window.at(pos);
    }
    return files.finish();
}

std::optional<WinPath> Installer::target_of(const BundleEntry& entry) const {
    const std::u16string name = text::utf8_to_utf16(entry.name);
    if (name == install::kTerminalExeName || name == install::kLegacyExeName || name == install::kIconFileName) {
        return dir_.join(name);
    }
    if (!request_.rt) return std::nullopt;
    std::u16string relative = name;
    for (char16_t& c : relative) {
        if (c == u'/') c = u'\\';
    }
    return dir_.join(install::kRuntimeFolderName).join(relative);
}

bool Installer::carry_out(FileStep& step) {
    std::optional<std::string> failure;
    switch (step.kind) {
        case FileStep::Kind::Line:
            report(step.percentage, step.text);
            break;
        case FileStep::Kind::Open:
            failure = open_file(step);
            break;
        case FileStep::Kind::Write:
            failure = write_file(step.bytes);
            break;
        case FileStep::Kind::Close:
            failure = close_file(step.text);
            break;
        case FileStep::Kind::Stop:
            failure = step.text;
            break;
    }
    if (!failure) return true;
    // A file dropped before its commit leaves nothing under its name.
    open_.reset();
    report(100, *failure);
    return false;
}

std::optional<std::string> Installer::open_file(const FileStep& step) {
    const WinPath parent = step.target.parent().value_or(dir_);
    Folder& folder = visit_folder(parent);
    if (!folder.open) return not_written(step.text);
    // The scratch name is free: never the target itself, never a file already there (an earlier
    // entry of this install may carry such a name, and creating the scratch file would empty it).
    const std::u16string name = step.target.file_name().value_or(u"");
    std::string target_name = text::ascii_lower(text::utf16_to_utf8_lossy(name));
    const std::string stem = std::string(kScratchPrefix) + std::to_string(step.index);
    std::string fresh_name = stem + std::string(kScratchSuffix);
    for (uint32_t n = 1; fresh_name == target_name || folder.taken.count(fresh_name) != 0; ++n) {
        fresh_name = stem + "_" + std::to_string(n) + std::string(kScratchSuffix);
    }
    // The file appears under its name only at commit; dropped before, it leaves nothing.
    Result<std::unique_ptr<win::PendingFile>> file = folder.open->create_pending(name, text::utf8_to_utf16(fresh_name));
    if (!file.ok()) return not_written(step.text);
    open_ = OpenFile{step.text, step.index, step.target, std::move(target_name), &folder, std::move(*file)};
    return std::nullopt;
}

std::optional<std::string> Installer::write_file(std::span<const uint8_t> bytes) {
    // A failed write is the target's fault (a full disk, a folder that refuses files), where a
    // failed decode is the bundle's.
    if (!open_->file->write_all(bytes).ok()) return not_written(open_->entry_name);
    return std::nullopt;
}

std::optional<std::string> Installer::close_file(const std::string& damage) {
    OpenFile& f = *open_;
    if (!f.file->close().ok()) return not_written(f.entry_name);
    if (!damage.empty()) return damage;
    // Moving into place replaces a file that is there; what cannot be replaced (a running
    // program, a folder) is set aside first.
    if (!f.file->commit().ok()) {
        move_out_of_the_way(f.target, f.index);
        if (!f.file->commit().ok()) return not_written(f.entry_name);
    }
    if (is_scratch_name(f.target_name)) f.folder->taken.insert(f.target_name);
    open_.reset();
    return std::nullopt;
}

Installer::Folder& Installer::visit_folder(const WinPath& folder) {
    const auto [at, first] = folders_.try_emplace(folder_key(folder));
    if (!first) return at->second;
    (void)fs_.create_dir_all(folder);
    if (const Result<std::vector<std::u16string>> names = fs_.list_dir(folder); names.ok()) {
        for (const std::u16string& name : *names) {
            const std::string text = text::utf16_to_utf8_lossy(name);
            if (is_scratch_name(text) && !fs_.remove_file(folder.join(name)).ok()) {
                at->second.taken.insert(text::ascii_lower(text));
            }
        }
    }
    if (Result<std::unique_ptr<win::Folder>> opened = fs_.open_folder(folder); opened.ok()) at->second.open = std::move(*opened);
    return at->second;
}

void Installer::move_out_of_the_way(const WinPath& target, uint32_t index) {
    if (!fs_.exists(target)) return;
    // A folder this install holds open may be what is in the way (a damaged bundle can name a
    // folder and a file alike). Once set aside it is no longer where later entries go: they
    // find the folder afresh, as they would without its handle.
    const std::u16string key = folder_key(target);
    for (auto it = folders_.lower_bound(key); it != folders_.end() && it->first.starts_with(key);) {
        const bool below = it->first.size() == key.size() || it->first[key.size()] == u'\\';
        it = below ? folders_.erase(it) : std::next(it);
    }
    (void)fs_.remove_file(target);
    if (!fs_.exists(target)) return;
    // Still there: in use (a running terminal). It can be renamed though.
    const std::string suffix = std::to_string(index) + "_" + std::to_string(install::unix_ms_now()) + ".tmp";
    const WinPath beside = dir_.parent().value_or(dir_);
    if (install::set_aside(target, beside.join_utf8(".vornak_prev_" + suffix))) return;
    (void)install::set_aside(target, win::env().temp_dir().join_utf8("vornak_prev_" + suffix));
}

void Installer::write_registration() {
    win::RegKey key = 0;
    if (win::registry().create_key(install::kUninstallHive, install::kUninstallKey, &key) == win::ERROR_SUCCESS_ &&
        key != 0) {
        for (const install::RegistrationValue& value : install::uninstall_registration_values(dir_)) {
            if (value.type == win::RegType::Sz) {
                set_reg_string(key, value.name, value.text);
            } else {
                const uint8_t data[4] = {static_cast<uint8_t>(value.number), static_cast<uint8_t>(value.number >> 8),
                                         static_cast<uint8_t>(value.number >> 16),
                                         static_cast<uint8_t>(value.number >> 24)};
                (void)win::registry().set_value(key, value.name, value.type, data);
            }
        }
        (void)win::registry().close_key(key);
    }
    win::shell().notify_assoc_changed();
}

}  // namespace

void run_install_worker(InstallRequest request) {
    const ActionLock lock = ActionLock::try_acquire();
    if (!lock) return;
    Installer(request).run();
}

void create_shortcut(const WinPath& target, const WinPath& icon, const WinPath& link) {
    win::ShellLink shortcut;
    shortcut.target = install::lossy_path(target);
    shortcut.working_directory = install::lossy_path(target.parent().value_or(WinPath(u"C:\\")));
    shortcut.icon_location = install::lossy_path(icon);
    shortcut.icon_index = 0;
    shortcut.description = std::u16string(kShortcutDescription);
    (void)win::shell().save_shell_link(shortcut, install::lossy_path(link));
}

void set_reg_string(win::RegKey key, std::u16string_view name, std::u16string_view text) {
    const std::string bytes = text::utf16le_bytes_with_nul(text);
    (void)win::registry().set_value(key, name, win::RegType::Sz,
                                    std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace vornak::wizard
