// SPDX-FileCopyrightText: 2026 The libKalvor authors
// SPDX-License-Identifier: MIT
// What only Windows has: names in UTF-8 (and names that are not, taken in
// the ANSI code page), handles that programs the host starts do not
// inherit, files that other openers may read, write, rename and delete
// while a handle holds them, named pipes and the NUL device served as POSIX
// pipes, and writes the system refuses or cuts short.
//
// Some tests replace functions of KERNEL32.dll that Kalvor.dll calls.  The
// DLL calls them through its import address table; a test points entries
// of that table at functions of its own for as long as it runs, which
// record the calls and may refuse or shorten writes.  This program's own
// calls go through its own table and are not affected.
//
// Under Wine: sharing is checked by wineserver among the handles of Wine's
// programs; a deleted file that is still open keeps its name, and can even
// be opened again, until its last handle closes (see the deletion cases);
// it takes a positioned write into a pipe as a plain write (Windows asks
// for offsets of 0 there).
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <io.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Kalvor.h"
#include "../fixtures/handles.hpp"

namespace {

using wave::Bytes;
using wave::le16;
using wave::le32;

// ---- The bytes of the files the library writes ------------------------------

constexpr uint32_t kPlaceholder = 0x78787878;  // "xxxx"
constexpr int32_t kRate = 44100;
// The handle's buffer: bytes reach the file in blocks of this size.
constexpr size_t kBlock = wave::kBuffer;
// Frames whose bytes, with the header, fill a block exactly: the next
// frame written sends the first block.
constexpr int kFramesInFirstBlock = int((kBlock - 44) / 4);

// The 44-byte header of a stereo file at kRate with the two sizes given.
Bytes header(uint32_t riffSize, uint32_t dataSize) {
    return "RIFF" + le32(riffSize) + "WAVE" + "fmt " + le32(16) + le16(1) + le16(2) + le32(uint32_t(kRate)) +
           le32(uint32_t(kRate) * 4) + le16(4) + le16(16) + "data" + le32(dataSize);
}

// Frame i: two samples that change from frame to frame, differ between the
// channels and take both signs.
int16_t leftOf(int i) { return int16_t(i * 37 - 20000); }
int16_t rightOf(int i) { return int16_t(12345 - i * 53); }

Bytes frameBytes(int from, int to) {
    Bytes out;
    for (int i = from; i < to; ++i) out += le16(uint16_t(leftOf(i))) + le16(uint16_t(rightOf(i)));
    return out;
}

// What a writing handle sends for `frames` frames: the header with the
// placeholders, then the samples.  A pipe receives exactly this.
Bytes sent(int frames) { return header(kPlaceholder, kPlaceholder) + frameBytes(0, frames); }

// The file a writing handle leaves once destroyed: the sizes filled in.
Bytes complete(int frames) {
    const uint32_t dataSize = uint32_t(frames) * 4;
    return header(36 + dataSize, dataSize) + frameBytes(0, frames);
}

// Writes frames `from` to `to` (leftOf, rightOf) through the handle.
void writeFramesThrough(Kalvor *handle, int from, int to) {
    for (int i = from; i < to; ++i) Kalvor__write_stereo(handle, leftOf(i) / 32768.0, rightOf(i) / 32768.0);
}

// Reads frames `from` to `to` and names the first one that is not as
// written; empty if all are.
std::string misread(Kalvor *handle, int from, int to) {
    for (int i = from; i < to; ++i) {
        double left = 99.0, right = 99.0;
        Kalvor__read_stereo(handle, &left, &right);
        if (left != leftOf(i) / 32768.0 || right != rightOf(i) / 32768.0)
            return "frame " + std::to_string(i) + " reads as (" + std::to_string(left * 32768.0) + ", " +
                   std::to_string(right * 32768.0) + ")";
    }
    return "";
}

// Whether the next frame reads as silence, as every frame past the end does.
bool readsSilence(Kalvor *handle) {
    double left = 99.0, right = 99.0;
    Kalvor__read_stereo(handle, &left, &right);
    return left == 0.0 && right == 0.0;
}

// ---- Names and files, through the wide-character API --------------------------

std::string utf8(const std::wstring &name) {
    const int count = WideCharToMultiByte(CP_UTF8, 0, name.data(), int(name.size()), nullptr, 0, nullptr, nullptr);
    std::string out(size_t(count), '\0');
    WideCharToMultiByte(CP_UTF8, 0, name.data(), int(name.size()), &out[0], count, nullptr, nullptr);
    return out;
}

// `name` converted from the code page given.
std::wstring widened(const std::string &name, UINT codePage) {
    const int count = MultiByteToWideChar(codePage, 0, name.data(), int(name.size()), nullptr, 0);
    std::wstring out(size_t(count), L'\0');
    MultiByteToWideChar(codePage, 0, name.data(), int(name.size()), &out[0], count);
    return out;
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

Bytes readFrom(HANDLE file) {
    Bytes out;
    char buffer[65536];
    for (DWORD got; ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0;) out.append(buffer, got);
    return out;
}

// The whole file, read while others hold it; empty if it cannot be opened.
Bytes readWhole(const std::wstring &path) {
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return "";
    Bytes out = readFrom(file);
    CloseHandle(file);
    return out;
}

bool writeAll(HANDLE file, const Bytes &bytes) {
    DWORD put = 0;
    return WriteFile(file, bytes.data(), DWORD(bytes.size()), &put, nullptr) && put == bytes.size();
}

bool writeWhole(const std::wstring &path, const Bytes &bytes) {
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, kShareAll, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    const bool ok = writeAll(file, bytes);
    return CloseHandle(file) && ok;
}

bool exists(const std::wstring &path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// The names in a directory, as FindFirstFileW lists them.
std::vector<std::wstring> namesIn(const std::wstring &dir) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW((dir + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..") names.push_back(name);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return names;
}

void removeTree(const std::wstring &dir) {
    for (const std::wstring &name : namesIn(dir)) {
        const std::wstring path = dir + L"\\" + name;
        if (GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_DIRECTORY)
            removeTree(path);
        else
            DeleteFileW(path.c_str());
    }
    RemoveDirectoryW(dir.c_str());
}

// A directory of the running test's own under the temporary directory,
// removed with what it holds when it goes out of scope.
class ScratchDir {
public:
    ScratchDir() {
        wchar_t temp[MAX_PATH + 1];
        const DWORD length = GetTempPathW(MAX_PATH + 1, temp);
        const auto *info = testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "." + info->name();
        std::replace(name.begin(), name.end(), '/', '_');
        path_ = std::wstring(temp, length) + L"kalvor-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                widened(name, CP_UTF8);
        removeTree(path_);
        CreateDirectoryW(path_.c_str(), nullptr);
    }
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;
    ~ScratchDir() { removeTree(path_); }

    const std::wstring &path() const { return path_; }
    std::wstring operator/(const std::wstring &name) const { return path_ + L"\\" + name; }

private:
    std::wstring path_;
};

// What `body` prints on standard output: the C runtime's file descriptor 1,
// which the DLL's stdout writes to, sent to a file meanwhile.  The file is
// opened in text mode, as a host's standard output is, so that the lines
// come as a host sees them, ending in CR LF.
template <typename Body>
std::string printedBy(Body body) {
    wchar_t temp[MAX_PATH + 1], sink[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, temp);
    GetTempFileNameW(temp, L"kvo", 0, sink);
    std::fflush(stdout);
    const int saved = _dup(1);
    const int fd = _wopen(sink, _O_WRONLY | _O_TRUNC | _O_TEXT, _S_IREAD | _S_IWRITE);
    _dup2(fd, 1);
    body();
    std::fflush(stdout);
    _dup2(saved, 1);
    _close(saved);
    _close(fd);
    std::string printed = readWhole(sink);
    DeleteFileW(sink);
    return printed;
}

// A handle whose header check printed nothing, or null with the printed
// lines recorded as a failure.
Kalvor *openQuietly(const std::string &name) {
    Kalvor *handle = nullptr;
    const std::string printed = printedBy([&] { handle = Kalvor__constructor(name.c_str(), kRate, 2, true); });
    EXPECT_EQ(printed, "") << "opening " << name;
    return handle;
}

// ---- Replacing what the DLL calls -------------------------------------------

using AnyFunction = void (*)();

// The entry of Kalvor.dll's import address table through which the DLL
// calls `function` of `module` (KERNEL32.dll unless said), or null: the
// import descriptors of the DLL's PE headers, the one of the module, its
// names and its entries side by side.
AnyFunction *importEntry(const char *function, const char *module = "KERNEL32.dll") {
    auto *base = reinterpret_cast<unsigned char *>(GetModuleHandleW(L"Kalvor.dll"));
    if (base == nullptr) return nullptr;
    const auto *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
    const auto *nt = reinterpret_cast<const IMAGE_NT_HEADERS *>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY &imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    for (auto *d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR *>(base + imports.VirtualAddress); d->Name != 0;
         ++d) {
        if (_stricmp(reinterpret_cast<const char *>(base + d->Name), module) != 0 || d->OriginalFirstThunk == 0)
            continue;
        const auto *name = reinterpret_cast<const IMAGE_THUNK_DATA *>(base + d->OriginalFirstThunk);
        auto *entry = reinterpret_cast<AnyFunction *>(base + d->FirstThunk);
        for (; name->u1.AddressOfData != 0; ++name, ++entry) {
            if (IMAGE_SNAP_BY_ORDINAL(name->u1.Ordinal)) continue;
            const auto *byName = reinterpret_cast<const IMAGE_IMPORT_BY_NAME *>(base + name->u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<const char *>(byName->Name), function) == 0) return entry;
        }
    }
    return nullptr;
}

// Points the DLL's import of `function` at `replacement` while it lives.
class Replacement {
public:
    template <typename Function>
    Replacement(const char *function, Function replacement, const char *module = "KERNEL32.dll")
        : entry_(importEntry(function, module)) {
        if (entry_ == nullptr) return;
        original_ = *entry_;
        set(reinterpret_cast<AnyFunction>(replacement));
    }
    Replacement(const Replacement &) = delete;
    Replacement &operator=(const Replacement &) = delete;
    ~Replacement() {
        if (entry_ != nullptr) set(original_);
    }

    bool installed() const { return entry_ != nullptr; }
    template <typename Function>
    Function original() const {
        return reinterpret_cast<Function>(original_);
    }

private:
    void set(AnyFunction function) {
        DWORD was;
        VirtualProtect(entry_, sizeof *entry_, PAGE_READWRITE, &was);
        *entry_ = function;
        VirtualProtect(entry_, sizeof *entry_, was, &was);
    }

    AnyFunction *entry_;
    AnyFunction original_ = nullptr;
};

struct WriteCall {
    DWORD asked;
    DWORD sent;
    bool ok;
    bool positioned;  // at an offset (OVERLAPPED), the size patch
};

// A file position and length, -1 where they cannot be asked (a pipe).
struct Place {
    int64_t position;
    int64_t length;
};

// What the replaced functions do, and what they saw.
struct Seen {
    // WriteFile: the call to refuse (1 for the first, 0 for none); the
    // bytes the file takes before it refuses (a full disk); the most a call
    // writes, saying it succeeded (a short write); whether to refuse the
    // writes at an offset.
    int refuseCall = 0;
    uint64_t room = UINT64_MAX;
    DWORD mostPerCall = MAXDWORD;
    bool refusePositioned = false;

    std::vector<WriteCall> writes;
    // What CreateFileW gave the DLL.
    std::vector<HANDLE> opened;
    // Where each of them was when the DLL closed it.
    std::vector<Place> closedAt;
    // Every handle the DLL closed.
    std::vector<HANDLE> closed;

    // The index of the first write that failed or took nothing, or -1.
    int firstFailure() const {
        for (size_t i = 0; i < writes.size(); ++i)
            if (!writes[i].ok || (writes[i].sent == 0 && writes[i].asked > 0)) return int(i);
        return -1;
    }
};

Seen *seen = nullptr;
decltype(&WriteFile) realWriteFile = nullptr;
decltype(&CreateFileW) realCreateFileW = nullptr;
decltype(&CloseHandle) realCloseHandle = nullptr;

// A writer stuck on a write that takes nothing is stopped after this many.
constexpr size_t kMostWrites = 100000;

BOOL WINAPI watchedWriteFile(HANDLE file, LPCVOID bytes, DWORD count, LPDWORD sentOut, LPOVERLAPPED at) {
    Seen &s = *seen;
    DWORD ignored = 0;
    DWORD *put = sentOut != nullptr ? sentOut : &ignored;
    const bool refused = int(s.writes.size()) + 1 == s.refuseCall || (at != nullptr && s.refusePositioned) ||
                         (s.room == 0 && count > 0) || s.writes.size() >= kMostWrites;
    BOOL ok = FALSE;
    DWORD error = ERROR_DISK_FULL;
    if (refused) {
        *put = 0;
    } else {
        const DWORD most = DWORD(std::min<uint64_t>(std::min(count, s.mostPerCall), s.room));
        ok = realWriteFile(file, bytes, most, put, at);
        error = GetLastError();
        if (ok) s.room -= *put;
    }
    s.writes.push_back({count, *put, ok != FALSE, at != nullptr});
    SetLastError(error);
    return ok;
}

HANDLE WINAPI watchedCreateFileW(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                 DWORD disposition, DWORD flags, HANDLE model) {
    const HANDLE file = realCreateFileW(name, access, share, security, disposition, flags, model);
    const DWORD error = GetLastError();
    seen->opened.push_back(file);
    SetLastError(error);
    return file;
}

BOOL WINAPI watchedCloseHandle(HANDLE file) {
    seen->closed.push_back(file);
    if (std::find(seen->opened.begin(), seen->opened.end(), file) != seen->opened.end()) {
        LARGE_INTEGER zero, position, length;
        zero.QuadPart = 0;
        const bool seekable = SetFilePointerEx(file, zero, &position, FILE_CURRENT) && GetFileSizeEx(file, &length);
        seen->closedAt.push_back({seekable ? position.QuadPart : -1, seekable ? length.QuadPart : -1});
    }
    return realCloseHandle(file);
}

// Replaces the DLL's WriteFile, CreateFileW and CloseHandle while it lives.
class Watch {
public:
    Watch() {
        realWriteFile = write_.original<decltype(&WriteFile)>();
        realCreateFileW = create_.original<decltype(&CreateFileW)>();
        realCloseHandle = close_.original<decltype(&CloseHandle)>();
        seen = &state;
    }
    Watch(const Watch &) = delete;
    Watch &operator=(const Watch &) = delete;

    bool installed() const { return write_.installed() && create_.installed() && close_.installed(); }

    Seen state;

private:
    Replacement write_{"WriteFile", &watchedWriteFile};
    Replacement create_{"CreateFileW", &watchedCreateFileW};
    Replacement close_{"CloseHandle", &watchedCloseHandle};
};

std::string describe(const Seen &s) {
    std::string out;
    for (const WriteCall &w : s.writes)
        out += (w.positioned ? " [at offset: " : " [") + std::to_string(w.asked) + " asked, " + std::to_string(w.sent) +
               " sent" + (w.ok ? "]" : ", failed]");
    return "writes:" + out;
}

// ---- Programs the host starts -----------------------------------------------

// Exit statuses of kalvor_windows_child (child.c).
constexpr DWORD kChildCannotReachTheFile = 0;
constexpr DWORD kChildReachesTheFile = 1;

// Starts kalvor_windows_child, which sits beside this program, with every
// inheritable handle, and returns its exit status: whether `file`, a handle
// value of this process, is a handle on `path` in the child.
DWORD childReaches(HANDLE file, const std::wstring &path) {
    wchar_t self[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring program(self, length);
    program = program.substr(0, program.find_last_of(L"\\/") + 1) + L"kalvor_windows_child.exe";
    const std::wstring command =
        L"\"" + program + L"\" " + std::to_wstring(reinterpret_cast<uintptr_t>(file)) + L" \"" + path + L"\"";
    std::vector<wchar_t> line(command.begin(), command.end());
    line.push_back(L'\0');
    STARTUPINFOW startup;
    ZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child;
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &child))
        return 1000 + GetLastError();
    WaitForSingleObject(child.hProcess, INFINITE);
    DWORD status = 0;
    GetExitCodeProcess(child.hProcess, &status);
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    return status;
}

// ---- Named pipes --------------------------------------------------------------

std::wstring pipeName() {
    const auto *info = testing::UnitTest::GetInstance()->current_test_info();
    return L"\\\\.\\pipe\\kalvor-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
           widened(std::string(info->test_suite_name()) + "." + info->name(), CP_UTF8);
}

// The server end of a named pipe of one instance, in byte mode.
HANDLE makePipe(const std::wstring &name, DWORD direction) {
    return CreateNamedPipeW(name.c_str(), direction, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0,
                            nullptr);
}

bool connect(HANDLE pipe) { return ConnectNamedPipe(pipe, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED; }

// Lets a server still waiting for its client go on: connects as a client
// and leaves.  A server whose client came and went is not reached (its one
// instance is taken), so this is harmless after a test that went well.
void releaseServer(const std::wstring &name) {
    const HANDLE client =
        CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (client != INVALID_HANDLE_VALUE) CloseHandle(client);
}

// Names the cases of a table by their labels, in test names and in
// messages (PrintTo, for each table's type).
#define KALVOR_PRINTS_ITS_LABEL(Case) \
    void PrintTo(const Case &tested, std::ostream *out) { *out << tested.label; }

struct ByLabel {
    template <typename Case>
    std::string operator()(const testing::TestParamInfo<Case> &tested) const {
        return tested.param.label;
    }
};

// =============================================================================
// 1. Names in UTF-8 name the files; other names are in the ANSI code page.
// =============================================================================

struct NameCase {
    const char *label;
    const char *directory;  // UTF-8, "" for none
    const wchar_t *wideDirectory;
    const char *name;  // UTF-8
    const wchar_t *wideName;
};
KALVOR_PRINTS_ITS_LABEL(NameCase)

class AUtf8Name : public testing::TestWithParam<NameCase> {};

// The file is created under the exact UTF-16 name the UTF-8 one stands for
// (the wide literal is the oracle, not a conversion), found there by the
// wide API, and read back by the same UTF-8 name.  A library taking the
// name in the ANSI code page would create "kalvÃ¸r-...".  (Wine stores the
// file under the name's UTF-8 bytes on the Linux file system.)
TEST_P(AUtf8Name, NamesTheFileTheHandleCreatesAndReads) {
    const NameCase &c = GetParam();
    ScratchDir dir;
    std::wstring folder = dir.path();
    if (*c.directory != '\0') {
        folder += std::wstring(L"\\") + c.wideDirectory;
        ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    }
    const std::string name =
        utf8(dir.path()) + (*c.directory != '\0' ? std::string("\\") + c.directory : "") + "\\" + c.name;
    const std::wstring wide = folder + L"\\" + c.wideName;

    Kalvor *writer = Kalvor__constructor(name.c_str(), kRate, 2, false);
    writeFramesThrough(writer, 0, 3000);
    Kalvor__destructor(writer);

    EXPECT_EQ(namesIn(folder), std::vector<std::wstring>{c.wideName});
    EXPECT_NE(GetFileAttributesW(wide.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(readWhole(wide) == complete(3000));

    Kalvor *reader = openQuietly(name);
    EXPECT_EQ(misread(reader, 0, 3000), "");
    EXPECT_TRUE(readsSilence(reader));
    Kalvor__destructor(reader);
}

INSTANTIATE_TEST_SUITE_P(
    , AUtf8Name,
    testing::Values(NameCase{"LatinAndJapanese", "", L"", u8"kalvør-テスト.wav", L"kalv\u00f8r-\u30c6\u30b9\u30c8.wav"},
                    NameCase{"OutsideTheBasicPlane", "", L"", u8"\U0001F3B5-kalvor.wav", L"\U0001F3B5-kalvor.wav"},
                    NameCase{"InANonAsciiDirectory", u8"ordner-ßü", L"ordner-\u00df\u00fc", u8"ton-ł.wav",
                             L"ton-\u0142.wav"}),
    ByLabel());

struct AnsiCase {
    const char *label;
    const char *name;  // not valid UTF-8
};
KALVOR_PRINTS_ITS_LABEL(AnsiCase)

class ANameThatIsNotUtf8 : public testing::TestWithParam<AnsiCase> {};

// Taken in the ANSI code page, as the narrow API takes it: the file made is
// the one whose UTF-16 name is the code page's reading of the bytes (in
// code page 1252, "caf\xE9" is "café"), and the same name reads it back.
TEST_P(ANameThatIsNotUtf8, IsTakenInTheAnsiCodePage) {
    const AnsiCase &c = GetParam();
    ScratchDir dir;
    const std::string name = utf8(dir.path()) + "\\" + c.name;
    const std::wstring expected = widened(c.name, CP_ACP);
    ASSERT_FALSE(expected.empty());
    if (GetACP() == 1252 && std::string(c.name) == "caf\xE9.wav") {
        EXPECT_TRUE(expected == L"caf\u00e9.wav");
    }

    Kalvor *writer = Kalvor__constructor(name.c_str(), kRate, 2, false);
    writeFramesThrough(writer, 0, 100);
    Kalvor__destructor(writer);

    EXPECT_EQ(namesIn(dir.path()), std::vector<std::wstring>{expected});
    EXPECT_TRUE(readWhole(dir / expected) == complete(100));

    Kalvor *reader = openQuietly(name);
    EXPECT_EQ(misread(reader, 0, 100), "");
    Kalvor__destructor(reader);
}

INSTANTIATE_TEST_SUITE_P(, ANameThatIsNotUtf8,
                         testing::Values(AnsiCase{"ALatin1Byte", "caf\xE9.wav"},
                                         AnsiCase{"ACutSequenceAndAStrayContinuationByte", "na\xC3-\x80.wav"}),
                         ByLabel());

// =============================================================================
// 2. Programs the host starts do not inherit a handle's file.
// =============================================================================

enum class Holder { inheritableHandleOfTheTest, writingHandle, readingHandle };

struct InheritCase {
    const char *label;
    Holder holder;
    DWORD childStatus;
};
KALVOR_PRINTS_ITS_LABEL(InheritCase)

class AProgramTheHostStarts : public testing::TestWithParam<InheritCase> {};

// The child is started with bInheritHandles TRUE and given the handle's
// value: it finds no handle on the file there.  The first case, a handle
// of the test's own made inheritable, shows that the child finds one that
// was inherited.
TEST_P(AProgramTheHostStarts, ReachesTheFileOnlyThroughAnInheritableHandle) {
    const InheritCase &c = GetParam();
    ScratchDir dir;
    const std::wstring path = dir / L"held.wav";
    ASSERT_TRUE(writeWhole(path, complete(100)));

    Watch watch;
    ASSERT_TRUE(watch.installed());
    HANDLE held = INVALID_HANDLE_VALUE;
    Kalvor *handle = nullptr;
    if (c.holder == Holder::inheritableHandleOfTheTest) {
        SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
        held = CreateFileW(path.c_str(), GENERIC_READ, kShareAll, &inherited, OPEN_EXISTING, 0, nullptr);
    } else {
        handle = c.holder == Holder::writingHandle ? Kalvor__constructor(utf8(path).c_str(), kRate, 2, false)
                                                   : openQuietly(utf8(path));
        ASSERT_EQ(watch.state.opened.size(), 1u);
        held = watch.state.opened[0];
    }
    ASSERT_NE(held, INVALID_HANDLE_VALUE);

    EXPECT_EQ(childReaches(held, path), c.childStatus);

    if (handle == nullptr) CloseHandle(held);
    Kalvor__destructor(handle);
}

INSTANTIATE_TEST_SUITE_P(
    , AProgramTheHostStarts,
    testing::Values(InheritCase{"ThroughAHandleMadeInheritable", Holder::inheritableHandleOfTheTest,
                                kChildReachesTheFile},
                    InheritCase{"NotThroughAWritingHandle", Holder::writingHandle, kChildCannotReachTheFile},
                    InheritCase{"NotThroughAReadingHandle", Holder::readingHandle, kChildCannotReachTheFile}),
    ByLabel());

// =============================================================================
// 3. A file a handle holds is shared: others read, write, rename, delete it.
// =============================================================================

struct OpenCase {
    const char *label;
    bool handleWrites;
    DWORD access;
};
KALVOR_PRINTS_ITS_LABEL(OpenCase)

class AFileAHandleHolds : public testing::TestWithParam<OpenCase> {};

// Another opener (sharing everything itself) gets the access asked for,
// and the handle goes on as if nobody had come.
TEST_P(AFileAHandleHolds, CanBeOpenedElsewhere) {
    const OpenCase &c = GetParam();
    ScratchDir dir;
    const std::wstring path = dir / L"held.wav";
    if (!c.handleWrites) {
        ASSERT_TRUE(writeWhole(path, complete(3000)));
    }
    Kalvor *handle =
        c.handleWrites ? Kalvor__constructor(utf8(path).c_str(), kRate, 2, false) : openQuietly(utf8(path));
    if (c.handleWrites) writeFramesThrough(handle, 0, 1500);

    const HANDLE other = CreateFileW(path.c_str(), c.access, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(other, INVALID_HANDLE_VALUE) << "error " << GetLastError();
    if (other != INVALID_HANDLE_VALUE) CloseHandle(other);

    if (c.handleWrites) {
        writeFramesThrough(handle, 1500, 3000);
        Kalvor__destructor(handle);
        EXPECT_TRUE(readWhole(path) == complete(3000));
    } else {
        EXPECT_EQ(misread(handle, 0, 3000), "");
        Kalvor__destructor(handle);
    }
}

INSTANTIATE_TEST_SUITE_P(, AFileAHandleHolds,
                         testing::Values(OpenCase{"WhileWrittenForReading", true, GENERIC_READ},
                                         OpenCase{"WhileWrittenForWriting", true, GENERIC_WRITE},
                                         OpenCase{"WhileWrittenForDeleting", true, DELETE},
                                         OpenCase{"WhileReadForReading", false, GENERIC_READ},
                                         OpenCase{"WhileReadForWriting", false, GENERIC_WRITE},
                                         OpenCase{"WhileReadForDeleting", false, DELETE}),
                         ByLabel());

// Another reader sees each block once the handle has sent it: the header
// and the first frames, while the rest is still in the handle's buffer.
TEST(AFileBeingWritten, ShowsAnotherReaderTheBlocksSentSoFar) {
    ScratchDir dir;
    const std::wstring path = dir / L"growing.wav";
    Kalvor *writer = Kalvor__constructor(utf8(path).c_str(), kRate, 2, false);
    writeFramesThrough(writer, 0, kFramesInFirstBlock + 1);
    EXPECT_TRUE(readWhole(path) == sent(kFramesInFirstBlock));
    writeFramesThrough(writer, kFramesInFirstBlock + 1, 3 * kFramesInFirstBlock);
    EXPECT_TRUE(readWhole(path) == sent(3 * kFramesInFirstBlock).substr(0, 2 * kBlock));
    Kalvor__destructor(writer);
    EXPECT_TRUE(readWhole(path) == complete(3 * kFramesInFirstBlock));
}

// A reading handle takes what the file holds at each read: frames another
// program appends after the handle opened come, and the end comes once the
// appending stops.
TEST(AReadingHandle, ServesFramesAppendedAfterItOpened) {
    ScratchDir dir;
    const std::wstring path = dir / L"appended.wav";
    ASSERT_TRUE(writeWhole(path, sent(100)));
    Kalvor *reader = openQuietly(utf8(path));
    EXPECT_EQ(misread(reader, 0, 100), "");

    const HANDLE appender = CreateFileW(path.c_str(), FILE_APPEND_DATA, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(appender, INVALID_HANDLE_VALUE) << "error " << GetLastError();
    EXPECT_TRUE(writeAll(appender, frameBytes(100, 3000)));
    CloseHandle(appender);

    EXPECT_EQ(misread(reader, 100, 3000), "");
    EXPECT_TRUE(readsSilence(reader));
    Kalvor__destructor(reader);
}

// A reading handle follows a writing handle on the same file: each block
// the writer sends can be read, and the rest once the writer is destroyed.
TEST(AReadingHandle, FollowsAWritingHandleOnTheSameFile) {
    ScratchDir dir;
    const std::wstring path = dir / L"followed.wav";
    const std::string name = utf8(path);
    Kalvor *writer = Kalvor__constructor(name.c_str(), kRate, 2, false);
    writeFramesThrough(writer, 0, kFramesInFirstBlock + 1);
    Kalvor *reader = openQuietly(name);
    EXPECT_EQ(misread(reader, 0, kFramesInFirstBlock), "");

    writeFramesThrough(writer, kFramesInFirstBlock + 1, 5000);
    const int onDisk = int((2 * kBlock - 44) / 4);  // two blocks sent
    EXPECT_EQ(misread(reader, kFramesInFirstBlock, onDisk), "");
    Kalvor__destructor(writer);
    EXPECT_EQ(misread(reader, onDisk, 5000), "");
    EXPECT_TRUE(readsSilence(reader));
    Kalvor__destructor(reader);
}

struct MoveCase {
    const char *label;
    bool handleWrites;
    bool deletes;  // else renames
};
KALVOR_PRINTS_ITS_LABEL(MoveCase)

class AHeldFile : public testing::TestWithParam<MoveCase> {};

// The file is renamed (MoveFileExW) or deleted (DeleteFileW) halfway
// through, and the handle goes on writing or reading it to the end: the
// renamed file is complete under its new name; the deleted one, read
// through a handle the test opened before the deletion, is complete too
// and gone once both handles are closed.
//
// What the name does meanwhile differs, so the test looks only at the end.
// Windows without POSIX deletion (older versions, or file systems other
// than NTFS) keeps a deleted file's name, which cannot be opened, until the
// last handle closes; with it (recent Windows 10 and 11 on NTFS),
// DeleteFileW removes the name at once.  Wine keeps the name, and lets it
// be opened, until then.
TEST_P(AHeldFile, CanBeRenamedOrDeletedAndTheHandleGoesOn) {
    const MoveCase &c = GetParam();
    ScratchDir dir;
    const std::wstring path = dir / L"held.wav";
    const std::wstring moved = dir / L"moved.wav";
    constexpr int kFrames = 6000;  // three blocks
    if (!c.handleWrites) {
        ASSERT_TRUE(writeWhole(path, complete(kFrames)));
    }
    Kalvor *handle =
        c.handleWrites ? Kalvor__constructor(utf8(path).c_str(), kRate, 2, false) : openQuietly(utf8(path));
    if (c.handleWrites) {
        writeFramesThrough(handle, 0, kFrames / 2);
    } else {
        EXPECT_EQ(misread(handle, 0, 1000), "");
    }

    const HANDLE kept = CreateFileW(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(kept, INVALID_HANDLE_VALUE);
    if (c.deletes) {
        EXPECT_TRUE(DeleteFileW(path.c_str())) << "error " << GetLastError();
    } else {
        EXPECT_TRUE(MoveFileExW(path.c_str(), moved.c_str(), 0)) << "error " << GetLastError();
    }

    if (c.handleWrites) {
        writeFramesThrough(handle, kFrames / 2, kFrames);
    } else {
        EXPECT_EQ(misread(handle, 1000, kFrames), "");
    }
    Kalvor__destructor(handle);

    EXPECT_TRUE(readFrom(kept) == complete(kFrames));
    CloseHandle(kept);
    EXPECT_FALSE(exists(path));
    if (!c.deletes) {
        EXPECT_TRUE(readWhole(moved) == complete(kFrames));
    }
}

INSTANTIATE_TEST_SUITE_P(, AHeldFile,
                         testing::Values(MoveCase{"WhileWrittenRenamed", true, false},
                                         MoveCase{"WhileWrittenDeleted", true, true},
                                         MoveCase{"WhileReadRenamed", false, false},
                                         MoveCase{"WhileReadDeleted", false, true}),
                         ByLabel());

// =============================================================================
// 4. Named pipes and the NUL device behave as POSIX pipes.
// =============================================================================

// A pipe cannot seek: it receives the header with the placeholders "xxxx"
// and then the samples exactly, and no size patch after them.
TEST(ANamedPipe, ReceivesTheHeaderWithPlaceholdersAndTheSamplesExactly) {
    const std::wstring name = pipeName();
    const HANDLE pipe = makePipe(name, PIPE_ACCESS_INBOUND);
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
    Bytes got;
    std::thread reader([&] {
        if (connect(pipe)) got = readFrom(pipe);
        CloseHandle(pipe);
    });

    Watch watch;
    ASSERT_TRUE(watch.installed());
    Kalvor *writer = Kalvor__constructor(utf8(name).c_str(), kRate, 2, false);
    writeFramesThrough(writer, 0, 5000);
    Kalvor__destructor(writer);
    releaseServer(name);
    reader.join();

    EXPECT_EQ(got.size(), sent(5000).size());
    EXPECT_TRUE(got == sent(5000));
    for (const WriteCall &w : watch.state.writes) EXPECT_FALSE(w.positioned) << describe(watch.state);
}

// A pipe cannot seek either when read: a chunk before the samples, larger
// than the buffer, is passed by reading it, and the samples follow.
TEST(ANamedPipe, PassesALargeChunkByReadingIt) {
    const std::wstring name = pipeName();
    const HANDLE pipe = makePipe(name, PIPE_ACCESS_OUTBOUND);
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
    const Bytes head = sent(0);
    const Bytes file =
        head.substr(0, 36) + "LIST" + le32(20000) + Bytes(20000, 'z') + head.substr(36) + frameBytes(0, 1000);
    std::thread writer([&] {
        if (connect(pipe)) writeAll(pipe, file);
        CloseHandle(pipe);
    });

    Kalvor *reader = openQuietly(utf8(name));
    EXPECT_EQ(misread(reader, 0, 1000), "");
    EXPECT_TRUE(readsSilence(reader));
    Kalvor__destructor(reader);
    releaseServer(name);
    writer.join();
}

// A pipe is served as its writer writes: the header and each frame come in
// pieces (a frame split inside a sample), and every frame is read before
// the writer sends the next, let alone closes.  A reader that waited for
// more than the pipe holds would get its frames only once the writer gave
// up waiting (after 30 s, not a timing of the test: it only turns a hang
// into a failure) and closed.
TEST(ANamedPipe, IsReadAsItsWriterWrites) {
    const std::wstring name = pipeName();
    const HANDLE pipe = makePipe(name, PIPE_ACCESS_OUTBOUND);
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
    const HANDLE frameRead = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    constexpr int kFrames = 20;
    std::atomic<bool> closed{false};
    std::thread writer([&] {
        const Bytes head = sent(0);
        bool on = connect(pipe) && writeAll(pipe, head.substr(0, 10)) && writeAll(pipe, head.substr(10));
        for (int i = 0; on && i < kFrames; ++i) {
            const Bytes frame = frameBytes(i, i + 1);
            on = writeAll(pipe, frame.substr(0, 1)) && writeAll(pipe, frame.substr(1)) &&
                 WaitForSingleObject(frameRead, 30000) == WAIT_OBJECT_0;
        }
        closed = true;
        CloseHandle(pipe);
    });

    Kalvor *reader = openQuietly(utf8(name));
    for (int i = 0; i < kFrames; ++i) {
        const std::string wrong = misread(reader, i, i + 1);
        if (closed || !wrong.empty()) {
            ADD_FAILURE() << (closed ? "frame " + std::to_string(i) + " came only once the writer had closed" : wrong);
            break;
        }
        SetEvent(frameRead);
    }
    EXPECT_TRUE(readsSilence(reader));  // the writer closes: the end
    Kalvor__destructor(reader);
    releaseServer(name);
    writer.join();
    CloseHandle(frameRead);
}

// A pipe whose reader has gone refuses the write, which ends the handle as
// a full disk does: the next block fails once, every later frame and the
// destructor write nothing, and the process goes on.
TEST(ANamedPipe, WhoseReaderHasGoneEndsTheWritingHandleQuietly) {
    const std::wstring name = pipeName();
    const HANDLE pipe = makePipe(name, PIPE_ACCESS_INBOUND);
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
    Bytes got;
    std::thread reader([&] {
        if (connect(pipe)) {
            char buffer[kBlock];
            DWORD n = 0;
            while (got.size() < kBlock && ReadFile(pipe, buffer, DWORD(kBlock - got.size()), &n, nullptr))
                got.append(buffer, n);
        }
        CloseHandle(pipe);
    });

    Watch watch;
    ASSERT_TRUE(watch.installed());
    Kalvor *writer = Kalvor__constructor(utf8(name).c_str(), kRate, 2, false);
    writeFramesThrough(writer, 0, kFramesInFirstBlock + 1);  // the first block goes
    releaseServer(name);
    reader.join();  // the reader has taken it and gone
    writeFramesThrough(writer, kFramesInFirstBlock + 1, 4 * kFramesInFirstBlock);
    Kalvor__destructor(writer);

    EXPECT_TRUE(got == sent(kFramesInFirstBlock));
    const Seen &s = watch.state;
    ASSERT_EQ(s.writes.size(), 2u) << describe(s);
    EXPECT_TRUE(s.writes[0].ok && s.writes[0].sent == kBlock) << describe(s);
    EXPECT_FALSE(s.writes[1].ok) << describe(s);
}

struct DeviceCase {
    const char *label;
    const char *name;
};
KALVOR_PRINTS_ITS_LABEL(DeviceCase)

class TheNulDevice : public testing::TestWithParam<DeviceCase> {};

// Takes every byte, in blocks at the file position, and no size patch: a
// device cannot seek.
TEST_P(TheNulDevice, TakesEveryByteAndIsNeverPatched) {
    Watch watch;
    ASSERT_TRUE(watch.installed());
    Kalvor *writer = Kalvor__constructor(GetParam().name, kRate, 2, false);
    writeFramesThrough(writer, 0, 5000);
    Kalvor__destructor(writer);

    const Seen &s = watch.state;
    uint64_t total = 0;
    for (const WriteCall &w : s.writes) {
        EXPECT_TRUE(w.ok && !w.positioned) << describe(s);
        total += w.sent;
    }
    EXPECT_EQ(total, sent(5000).size()) << describe(s);
}

// Reads as a file that is not a WAVE file: nothing comes from it.
TEST_P(TheNulDevice, ReadsAsNotAWaveFile) {
    Kalvor *reader = nullptr;
    const std::string printed = printedBy([&] { reader = Kalvor__constructor(GetParam().name, kRate, 2, true); });
    EXPECT_EQ(printed, "Input file is not wav\r\n");
    EXPECT_TRUE(readsSilence(reader));
    Kalvor__destructor(reader);
}

INSTANTIATE_TEST_SUITE_P(, TheNulDevice,
                         testing::Values(DeviceCase{"ByItsName", "NUL"}, DeviceCase{"ByItsDevicePath", "\\\\.\\NUL"}),
                         ByLabel());

// =============================================================================
// 5. Writes the system refuses or cuts short.
// =============================================================================

struct WriteCase {
    const char *label;
    int refuseCall;
    uint64_t room;
    DWORD mostPerCall;
    bool refusePositioned;
    // What the file holds: the first `reaching` bytes of what the handle
    // sends (the sizes keeping "xxxx"), or, with `patched`, the complete
    // file.
    size_t reaching;
    bool patched;
};
KALVOR_PRINTS_ITS_LABEL(WriteCase)

constexpr size_t kAll = SIZE_MAX;
constexpr int kWrittenFrames = 3 * 2048 + 100;  // four blocks, the last one short

class AWritingHandle : public testing::TestWithParam<WriteCase> {};

// A write that fails (or takes nothing) ends the handle: what reached the
// file stays, nothing is sent twice, the sizes keep "xxxx", no write
// follows however many frames come after it, and the destructor returns.
// A short write that succeeds is completed, the size patch's too (at the
// offsets that follow), and the file comes out whole.  Either way, when
// the handle closes its file its position is the file's end: the
// positioned write of the patch put the position back.
TEST_P(AWritingHandle, EndsOnARefusedWriteAndCompletesAShortOne) {
    const WriteCase &c = GetParam();
    ScratchDir dir;
    const std::wstring path = dir / L"refused.wav";
    Watch watch;
    ASSERT_TRUE(watch.installed());
    Seen &s = watch.state;
    s.refuseCall = c.refuseCall;
    s.room = c.room;
    s.mostPerCall = c.mostPerCall;
    s.refusePositioned = c.refusePositioned;

    Kalvor *writer = Kalvor__constructor(utf8(path).c_str(), kRate, 2, false);
    writeFramesThrough(writer, 0, kWrittenFrames);
    Kalvor__destructor(writer);

    const Bytes onDisk = readWhole(path);
    const Bytes expected = c.patched ? complete(kWrittenFrames) : sent(kWrittenFrames).substr(0, c.reaching);
    EXPECT_EQ(onDisk.size(), expected.size()) << describe(s);
    EXPECT_TRUE(onDisk == expected) << describe(s);
    const int failure = s.firstFailure();
    if (failure >= 0) {
        EXPECT_EQ(size_t(failure) + 1, s.writes.size()) << "writes after a failure; " << describe(s);
    }
    EXPECT_EQ(failure < 0, c.patched) << describe(s);
    ASSERT_EQ(s.closedAt.size(), 1u);
    EXPECT_EQ(s.closedAt[0].position, int64_t(onDisk.size()));
    EXPECT_EQ(s.closedAt[0].length, int64_t(onDisk.size()));
}

INSTANTIATE_TEST_SUITE_P(
    , AWritingHandle,
    testing::Values(
        WriteCase{"WhenEveryWriteIsTaken", 0, UINT64_MAX, MAXDWORD, false, kAll, true},
        WriteCase{"WhenTheFirstBlockIsRefused", 1, UINT64_MAX, MAXDWORD, false, 0, false},
        WriteCase{"WhenTheSecondBlockIsRefused", 2, UINT64_MAX, MAXDWORD, false, kBlock, false},
        WriteCase{"WhenTheDiskFillsInsideTheSecondBlock", 0, kBlock + 100, MAXDWORD, false, kBlock + 100, false},
        WriteCase{"WhenTheSizePatchIsRefused", 0, UINT64_MAX, MAXDWORD, true, kAll, false},
        WriteCase{"WhenAWriteTakesNothingAndSucceeds", 0, UINT64_MAX, 0, false, 0, false},
        WriteCase{"WhenEveryWriteIsCutShort", 0, UINT64_MAX, 1000, false, kAll, true},
        WriteCase{"WhenEveryWriteIsCutToSevenBytes", 0, UINT64_MAX, 7, false, kAll, true},
        // A block's last byte is left for a write of its own.
        WriteCase{"WhenEveryWriteLeavesABlocksLastByte", 0, UINT64_MAX, DWORD(kBlock - 1), false, kAll, true}),
    ByLabel());

// =============================================================================
// 7. What the DLL takes from the system it gives back, and only that.
// =============================================================================

struct LifeCase {
    const char *label;
    const wchar_t *name;  // in the scratch directory, or a device
    bool forReading;
    const char *contents;    // written there first, or null for no file
    bool cannotCut = false;  // SetEndOfFile fails (a file another process maps)
};
KALVOR_PRINTS_ITS_LABEL(LifeCase)

const LifeCase kLives[] = {
    {"AWriter", L"new.wav", false, nullptr},
    {"AWriterOverAnExistingFile", L"old.wav", false, "RIFF and more"},
    {"AWriterInAMissingDirectory", L"missing\\new.wav", false, nullptr},
    {"AWriterOnNul", L"NUL", false, nullptr},
    {"AReader", L"in.wav", true, "wave"},
    {"AReaderOfARejectedFile", L"in.wav", true, "not a wave file at all, but long enough"},
    {"AReaderOfAMissingFile", L"missing.wav", true, nullptr},
    {"AReaderOfNul", L"NUL", true, nullptr},
    {"AWriterOverAFileThatCannotBeCut", L"old.wav", false, "RIFF and more", true},
};

BOOL WINAPI refusedSetEndOfFile(HANDLE) {
    SetLastError(ERROR_USER_MAPPED_FILE);
    return FALSE;
}

std::wstring placeFor(const ScratchDir &dir, const LifeCase &c) {
    const std::wstring path = std::wstring(c.name) == L"NUL" ? L"NUL" : dir / c.name;
    if (c.contents != nullptr) {
        const Bytes bytes = std::string(c.contents) == "wave" ? complete(10) : Bytes(c.contents);
        const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        DWORD written = 0;
        WriteFile(file, bytes.data(), DWORD(bytes.size()), &written, nullptr);
        CloseHandle(file);
    }
    return path;
}

// A handle's whole life: created, a few frames written or read, destroyed.
void live(const std::wstring &path, bool forReading) {
    Kalvor *handle = nullptr;
    (void)printedBy([&] { handle = Kalvor__constructor(utf8(path).c_str(), kRate, 2, forReading); });
    double left = 0.0, right = 0.0;
    for (int i = 0; i < 3; ++i)
        forReading ? Kalvor__read_stereo(handle, &left, &right) : Kalvor__write_stereo(handle, 0.25, -0.25);
    Kalvor__destructor(handle);
}

class AHandlesLife : public testing::TestWithParam<LifeCase> {};

// Every handle CreateFileW gave the DLL is closed, once, and the DLL
// closes nothing else: neither the invalid handle of a failed open nor any
// other of the host's.
TEST_P(AHandlesLife, ClosesEachHandleItOpenedOnceAndNoOther) {
    const LifeCase &c = GetParam();
    ScratchDir dir;
    const std::wstring path = placeFor(dir, c);
    Watch watch;
    ASSERT_TRUE(watch.installed());
    std::optional<Replacement> cut;
    if (c.cannotCut) cut.emplace("SetEndOfFile", &refusedSetEndOfFile);
    live(path, c.forReading);
    if (c.cannotCut) {
        // A file that cannot be cut is not written: it keeps what it held.
        EXPECT_EQ(readWhole(path), c.contents);
        EXPECT_TRUE(watch.state.writes.empty()) << describe(watch.state);
    }

    std::vector<HANDLE> valid;
    for (HANDLE h : watch.state.opened)
        if (h != INVALID_HANDLE_VALUE) valid.push_back(h);
    std::vector<HANDLE> closed = watch.state.closed;
    std::sort(valid.begin(), valid.end());
    std::sort(closed.begin(), closed.end());
    EXPECT_EQ(closed, valid) << watch.state.opened.size() << " opened, " << watch.state.closed.size() << " closed";
}

// The DLL's allocations, through its imports of msvcrt's malloc and free:
// those live now, and a malloc that fails on its Nth call.
struct Heap {
    std::vector<void *> live;
    int calls = 0;
    int failCall = 0;  // 0: none fails
};
Heap *heap = nullptr;
decltype(&malloc) realMalloc = nullptr;
decltype(&free) realFree = nullptr;

void *watchedMalloc(size_t size) {
    if (++heap->calls == heap->failCall) return nullptr;
    void *memory = realMalloc(size);
    if (memory != nullptr) heap->live.push_back(memory);
    return memory;
}

void watchedFree(void *memory) {
    const auto found = std::find(heap->live.begin(), heap->live.end(), memory);
    if (found != heap->live.end()) heap->live.erase(found);
    realFree(memory);
}

class HeapWatch {
public:
    HeapWatch() {
        realMalloc = malloc_.original<decltype(&malloc)>();
        realFree = free_.original<decltype(&free)>();
        heap = &state;
    }
    HeapWatch(const HeapWatch &) = delete;
    HeapWatch &operator=(const HeapWatch &) = delete;

    bool installed() const { return malloc_.installed() && free_.installed(); }

    Heap state;

private:
    Replacement malloc_{"malloc", &watchedMalloc, "msvcrt.dll"};
    Replacement free_{"free", &watchedFree, "msvcrt.dll"};
};

// Everything the DLL allocates in a handle's life it frees; and a malloc
// that fails, whichever it is (the handle's or its name's), leaves nothing
// allocated or open: the constructor gives NULL when the handle cannot be
// had, and a handle that could not convert its name writes nothing and
// reads silence.
TEST_P(AHandlesLife, FreesWhatItAllocatedAlsoWhenAnAllocationFails) {
    const LifeCase &c = GetParam();
    ScratchDir dir;
    const std::wstring path = placeFor(dir, c);
    int allocations = 0;
    {
        HeapWatch watch;
        ASSERT_TRUE(watch.installed());
        live(path, c.forReading);
        EXPECT_EQ(watch.state.live.size(), 0u) << "allocations left after a handle's life";
        allocations = watch.state.calls;
    }
    EXPECT_GE(allocations, 2) << "the handle and its name";
    for (int failing = 1; failing <= allocations; ++failing) {
        SCOPED_TRACE("allocation " + std::to_string(failing) + " fails");
        Watch files;
        ASSERT_TRUE(files.installed());
        HeapWatch watch;
        ASSERT_TRUE(watch.installed());
        watch.state.failCall = failing;
        Kalvor *handle = nullptr;
        (void)printedBy([&] { handle = Kalvor__constructor(utf8(path).c_str(), kRate, 2, c.forReading); });
        if (failing == 1) {
            EXPECT_EQ(handle, nullptr);
        }
        double left = 1.0, right = 1.0;
        Kalvor__read_stereo(handle, &left, &right);
        EXPECT_EQ(left, 0.0);
        Kalvor__write_stereo(handle, 0.5, 0.5);
        Kalvor__destructor(handle);
        EXPECT_EQ(watch.state.live.size(), 0u);
        EXPECT_EQ(files.state.closed.size(),
                  files.state.opened.size() -
                      size_t(std::count(files.state.opened.begin(), files.state.opened.end(), INVALID_HANDLE_VALUE)));
        if (!c.forReading && failing > 1) {
            EXPECT_TRUE(files.state.writes.empty()) << describe(files.state);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(, AHandlesLife, testing::ValuesIn(kLives), ByLabel());

}  // namespace
