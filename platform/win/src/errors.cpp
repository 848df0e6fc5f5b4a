/*
 * Turns a Win32 error number into the text that a failed system call carries. A fixed table gives
 * the system's description for the codes it knows, a generic phrase stands in for any other code,
 * and the number is always appended as "(os error N)".
 */
#include "vornak/win/errors.hpp"

namespace vornak::win {

namespace {

// Returns a static string for each code in the table and nullptr for any other, so the caller
// decides the fallback. The strings are literals: they live for the whole program and are never
// freed.
const char* message_of(uint32_t code) {
    switch (code) {
        case 0: return "The operation completed successfully.";
        case 1: return "Incorrect function.";
        case 2: return "The system cannot find the file specified.";
        case 3: return "The system cannot find the path specified.";
        case 4: return "The system cannot open the file.";
        case 5: return "Access is denied.";
        case 6: return "The handle is invalid.";
        case 8: return "Not enough memory resources are available to process this command.";
        case 13: return "The data is invalid.";
        case 15: return "The system cannot find the drive specified.";
        case 17: return "The system cannot move the file to a different disk drive.";
        case 19: return "The media is write protected.";
        case 21: return "The device is not ready.";
        case 31: return "A device attached to the system is not functioning.";
        case 32: return "The process cannot access the file because it is being used by another process.";
        case 38: return "Reached the end of the file.";
        case 53: return "The network path was not found.";
        case 80: return "The file exists.";
        case 87: return "The parameter is incorrect.";
        case 112: return "There is not enough space on the disk.";
        case 123: return "The filename, directory name, or volume label syntax is incorrect.";
        case 145: return "The directory is not empty.";
        case 161: return "The specified path is invalid.";
        case 183: return "Cannot create a file when that file already exists.";
        case 193: return "%1 is not a valid Win32 application.";
        case 206: return "The filename or extension is too long.";
        case 234: return "More data is available.";
        case 267: return "The directory name is invalid.";
        case 1009: return "The configuration registry database is corrupt.";
        case 1018: return "Illegal operation attempted on a registry key that has been marked for deletion.";
        case 1117: return "The request could not be performed because of an I/O device error.";
        case 1155: return "No application is associated with the specified file for this operation.";
        case 1921: return "The name of the file cannot be resolved by the system.";
        default: return nullptr;
    }
}

}  // namespace

// Example: code 5 gives "Access is denied. (os error 5)", and code 9999, which is not in the
// table, gives "Unknown error. (os error 9999)". The number is kept in every case, so two codes
// that both fall back to the generic text can still be told apart.
std::string describe_os_error(uint32_t code) {
    const char* text = message_of(code);
    std::string out = text ? text : "Unknown error.";
    out += " (os error ";
    out += std::to_string(code);
    out += ')';
    return out;
}

}  // namespace vornak::win
