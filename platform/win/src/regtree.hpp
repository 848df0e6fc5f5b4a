#pragma once
// Internal: the registry's keys and values in memory, their text form ("Windows Registry
// Editor Version 5.00", UTF-8), and the Reg* call rules on top of a store of hives. The Linux
// registry keeps its hives in files; the test registry keeps them in memory.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "vornak/base/result.hpp"
#include "vornak/win/platform.hpp"

namespace vornak::win::detail {

struct RegValue {
    std::u16string name;  // empty: the key's default value
    uint32_t type = 0;
    std::vector<uint8_t> data;
};

struct RegNode {
    std::u16string name;
    std::vector<RegValue> values;
    std::vector<RegNode> subkeys;

    RegNode* find_subkey(std::u16string_view n);
    const RegNode* find_subkey(std::u16string_view n) const;
    RegValue* find_value(std::u16string_view n);
    const RegValue* find_value(std::u16string_view n) const;
    const RegNode* find_path(const std::vector<std::u16string>& path) const;
    RegNode* find_path(const std::vector<std::u16string>& path);
};

const char* hive_name(Hive hive);  // "HKEY_CURRENT_USER", ...

std::string serialize_hive(const RegNode& root, Hive hive);
// The hive's tree from its text; an error names the line that does not parse.
Result<RegNode> parse_hive(std::string_view text, Hive hive);

// Splits "Software\Microsoft\x" into names; none when the text is not a valid key path
// (a leading separator, an empty name inside, a name with control characters).
std::optional<std::vector<std::u16string>> split_key_path(std::u16string_view subkey);

// The key and value where Windows records files to delete at the next restart.
inline constexpr std::u16string_view kSessionManagerKey = u"SYSTEM\\CurrentControlSet\\Control\\Session Manager";
inline constexpr std::u16string_view kPendingRenamesValue = u"PendingFileRenameOperations";
// REG_MULTI_SZ data with one more pair "\??\<path>", "" appended.
std::vector<uint8_t> append_pending_delete(const std::vector<uint8_t>& existing, std::u16string_view full_path);

// One entry of PendingFileRenameOperations: the file as recorded ("\??\C:\x") and what to do
// with it at the next restart: an empty target deletes it, "\??\C:\y" renames it unless
// something is there, "!\??\C:\y" renames it over what is there.
struct PendingOperation {
    std::u16string source;
    std::u16string target;
};
// The entries of the value's data (pairs of NUL-terminated texts, closed by an empty one); none
// when the data is not such a list.
std::optional<std::vector<PendingOperation>> parse_pending_operations(const std::vector<uint8_t>& data);
std::vector<uint8_t> pending_operations_data(const std::vector<PendingOperation>& ops);
// The Windows path of a recorded path: "\??\C:\x" is "C:\x"; none for any other form.
std::optional<WinPath> pending_operation_path(std::u16string_view recorded);

// Where hives live. update() is atomic per hive: it reads the current tree, lets the change
// run, and stores the result when the change succeeded and changed something.
class HiveStore {
public:
    virtual ~HiveStore() = default;
    virtual Result<RegNode> load(Hive hive) = 0;
    using Change = std::function<LStatus(RegNode& root, bool& changed)>;
    virtual LStatus update(Hive hive, const Change& change) = 0;
};

// What the system does with PendingFileRenameOperations at restart: carry_out gets the recorded
// entries in order and answers, for each, whether it is done with; those leave the list, the
// others stay for a later run, and the value goes once the list is empty. Runs under the hive's
// lock, so entries recorded meanwhile are neither lost nor run twice. A value that is not such a
// list is left alone (ERROR_INVALID_DATA).
using PendingCarryOut = std::function<std::vector<bool>(const std::vector<PendingOperation>& ops)>;
LStatus run_pending_operations(HiveStore& store, const PendingCarryOut& carry_out);

// The Reg* calls with Windows' rules over any store. Open keys are handles into a table;
// every call looks at the store anew.
class RegistryCore : public Registry {
public:
    explicit RegistryCore(HiveStore& store) : store_(store) {}

    LStatus create_key(Hive hive, std::u16string_view subkey, RegKey* out) override;
    LStatus open_key(Hive hive, std::u16string_view subkey, RegKey* out) override;
    LStatus set_value(RegKey key, std::u16string_view name, RegType type, std::span<const uint8_t> data) override;
    LStatus query_value(RegKey key, std::u16string_view name, RegType* type, uint8_t* buffer,
                        uint32_t* size) override;
    LStatus close_key(RegKey key) override;
    LStatus delete_key(Hive hive, std::u16string_view subkey) override;

    size_t open_handle_count() const;

protected:
    struct Handle {
        Hive hive;
        std::vector<std::u16string> path;
        bool writable;
    };
    std::optional<Handle> handle(RegKey key) const;

private:
    HiveStore& store_;
    mutable std::mutex mu_;
    std::map<RegKey, Handle> handles_;
    RegKey next_ = 0x1000;
    RegKey add_handle(Handle h);
};

}  // namespace vornak::win::detail
