#include <cxxabi.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "QuorKitPrivate/CrashReporterKit/CrashHandler.h"

namespace QuorKitPrivate {

namespace {

// The handler writes at most 128 frames, each of one module: more in a report is not its work.
constexpr std::size_t kMaxSymbolicatedFrames = 256;
// A name longer than this is shown as it is stored, cut: the demangler recurses over the name.
constexpr std::size_t kMaxDemangledName = 1024;
// How many symbols are examined between two looks at the clock.
constexpr std::uint64_t kSymbolsBetweenClockReads = 1 << 16;

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}
bool isSpace(char c) {
  return c == ' ' || c == '\t';
}
bool isHex(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(),
                                      [](char c) { return isDigit(c) || (c >= 'a' && c <= 'f'); });
}

// One frame as the handler writes it: "<n>   /<module>+0x<offset>  0x<address>".
struct Frame {
  std::string_view number;
  std::string_view module;
  std::uint64_t offset = 0;
};

// A single pass over the line; nothing for any other text, an offset that does not fit included.
std::optional<Frame> parseFrame(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size() && isDigit(line[i])) ++i;
  const std::size_t numberEnd = i;
  if (numberEnd == 0 || i == line.size() || !isSpace(line[i])) return std::nullopt;
  while (i < line.size() && isSpace(line[i])) ++i;
  const std::size_t tokenStart = i;
  while (i < line.size() && !isSpace(line[i])) ++i;
  const std::string_view token = line.substr(tokenStart, i - tokenStart);
  if (i == line.size()) return std::nullopt;
  while (i < line.size() && isSpace(line[i])) ++i;
  const std::string_view address = line.substr(i);
  if (!address.starts_with("0x") || !isHex(address.substr(2))) return std::nullopt;

  const std::size_t plus = token.rfind("+0x");
  if (token.empty() || token.front() != '/' || plus == std::string_view::npos) return std::nullopt;
  const std::string_view hex = token.substr(plus + 3);
  Frame frame{line.substr(0, numberEnd), token.substr(0, plus)};
  if (!isHex(hex)) return std::nullopt;
  const auto [end, error] = std::from_chars(hex.data(), hex.data() + hex.size(), frame.offset, 16);
  if (error != std::errc() || end != hex.data() + hex.size()) return std::nullopt;
  return frame;
}

std::string demangle(std::string_view name) {
  if (name.size() > kMaxDemangledName) return std::string(name.substr(0, kMaxDemangledName)) + "…";
  const std::string mangled(name);
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> readable(
      abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status), &std::free);
  return status == 0 && readable ? std::string(readable.get()) : mangled;
}

// The frames of one report, found in a first pass, and what they are named.
struct FrameLookup {
  std::size_t line = 0;       // index of the frame's line in the report
  std::uint64_t address = 0;  // the module's virtual address looked up
  bool isReturnAddress = false;
  std::uint64_t start = 0;  // of the function found
  std::string_view name;    // into the module's mapped bytes; empty when none was found
};

// One module file, mapped for reading. The file is outside input: every offset is checked
// against the file's size.
class ElfFile final {
 public:
  explicit ElfFile(int fd, std::size_t size) : size_(size) {
    void* map = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
    if (map != MAP_FAILED) data_ = static_cast<const unsigned char*>(map);
  }
  ~ElfFile() {
    if (data_) ::munmap(const_cast<unsigned char*>(data_), size_);
  }
  ElfFile(const ElfFile&) = delete;
  ElfFile& operator=(const ElfFile&) = delete;

  // Names the frames in `lookups` (their `address` holds the file offset on entry) from at most
  // `maximumSymbols` entries of the symbol tables. False when the time ran out first.
  bool name(std::vector<FrameLookup*>& lookups, std::uint64_t maximumSymbols,
            const std::function<bool()>& outOfTime) const {
    const auto* header = at<Elf64_Ehdr>(0);
    if (!header || std::memcmp(header->e_ident, ELFMAG, SELFMAG) != 0 ||
        header->e_ident[EI_CLASS] != ELFCLASS64)
      return true;
    toAddresses(*header, lookups);
    std::sort(lookups.begin(), lookups.end(),
              [](const FrameLookup* a, const FrameLookup* b) { return a->address < b->address; });
    const auto* sections = at<Elf64_Shdr>(header->e_shoff, header->e_shnum);
    if (!sections) return true;
    std::uint64_t examined = 0;
    for (int i = 0; i < header->e_shnum && examined < maximumSymbols; ++i) {
      const auto& section = sections[i];
      if (section.sh_type != SHT_SYMTAB && section.sh_type != SHT_DYNSYM) continue;
      if (section.sh_link >= header->e_shnum) continue;
      const auto& strings = sections[section.sh_link];
      const std::uint64_t count = section.sh_size / sizeof(Elf64_Sym);
      const auto* symbols = at<Elf64_Sym>(section.sh_offset, count);
      if (!symbols || strings.sh_offset > size_ || strings.sh_size > size_ - strings.sh_offset)
        continue;
      const char* names = reinterpret_cast<const char*>(data_ + strings.sh_offset);
      for (std::uint64_t k = 0; k < count && examined < maximumSymbols; ++k, ++examined) {
        if (examined % kSymbolsBetweenClockReads == 0 && outOfTime()) return false;
        const auto& symbol = symbols[k];
        if (ELF64_ST_TYPE(symbol.st_info) != STT_FUNC || symbol.st_value == 0) continue;
        if (symbol.st_name >= strings.sh_size) continue;
        const std::uint64_t start = symbol.st_value;
        const std::uint64_t end = start + std::max<std::uint64_t>(symbol.st_size, 1);
        auto it = std::lower_bound(
            lookups.begin(), lookups.end(), start,
            [](const FrameLookup* lookup, std::uint64_t value) { return lookup->address < value; });
        for (; it != lookups.end() && (*it)->address < end; ++it) {
          // The innermost function holding the address: the one that starts last; of two that
          // start together, the first listed.
          if (!(*it)->name.empty() && (*it)->start >= start) continue;
          const char* name = names + symbol.st_name;
          (*it)->start = start;
          (*it)->name = std::string_view(name, strnlen(name, strings.sh_size - symbol.st_name));
        }
      }
    }
    return true;
  }

 private:
  // `count` records of type T at `offset`, or none when they do not fit in the file or the offset
  // is not aligned for T (the tables of a real ELF file are; a crafted one may not be).
  template <class T>
  const T* at(std::uint64_t offset, std::uint64_t count = 1) const {
    if (!data_ || offset % alignof(T) != 0 || offset > size_ ||
        count > (size_ - offset) / sizeof(T))
      return nullptr;
    return reinterpret_cast<const T*>(data_ + offset);
  }

  // File offsets to virtual addresses through the loaded segments; an offset that no segment
  // holds gets an address no symbol has.
  void toAddresses(const Elf64_Ehdr& header, std::vector<FrameLookup*>& lookups) const {
    const auto* phdrs = at<Elf64_Phdr>(header.e_phoff, header.e_phnum);
    for (auto* lookup : lookups) {
      const std::uint64_t offset = lookup->address;
      lookup->address = 0;
      for (int i = 0; phdrs && i < header.e_phnum; ++i) {
        const auto& segment = phdrs[i];
        if (segment.p_type == PT_LOAD && offset >= segment.p_offset &&
            offset - segment.p_offset < segment.p_filesz) {
          lookup->address = offset - segment.p_offset + segment.p_vaddr;
        }
      }
    }
  }

  const unsigned char* data_ = nullptr;
  std::size_t size_ = 0;
};

// A module file opened once per report however many paths name it (links, "..", "//").
struct ModuleFile {
  dev_t device = 0;
  ino_t inode = 0;
  std::unique_ptr<ElfFile> file;
  std::vector<FrameLookup*> lookups;
};

// Opens `path` for reading without blocking on a fifo, and only a regular file counts.
std::optional<std::pair<int, struct stat>> openRegular(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0) {
    ::close(fd);
    return std::nullopt;
  }
  return std::make_pair(fd, info);
}

std::string symbolicate(const std::string& contents, const SymbolicationLimits& limits) {
  const auto outOfTime = [&] {
    return limits.stop.stop_requested() || std::chrono::steady_clock::now() >= limits.deadline;
  };
  // First pass: the frames, and the lines they are on.
  std::vector<std::string_view> lines;
  std::vector<FrameLookup> lookups;
  std::vector<std::string_view> modulePaths;
  bool inBacktrace = false;
  std::string_view rest(contents);
  while (!rest.empty()) {
    const std::size_t newline = rest.find('\n');
    const std::string_view line = rest.substr(0, newline);
    rest = newline == std::string_view::npos ? std::string_view() : rest.substr(newline + 1);
    lines.push_back(line);
    if (line == "Backtrace:") inBacktrace = true;
    if (line.empty()) inBacktrace = false;
    if (!inBacktrace || lookups.size() >= kMaxSymbolicatedFrames) continue;
    if (const auto frame = parseFrame(line)) {
      // Beyond the first frame the address is a return address: the call is the byte before.
      const bool isReturnAddress = frame->number != "0" && frame->offset > 0;
      lookups.push_back({lines.size() - 1, frame->offset - isReturnAddress, isReturnAddress});
      modulePaths.push_back(frame->module);
    }
  }
  if (lookups.empty()) return contents;

  // The module files, each once, up to the limit.
  std::vector<ModuleFile> modules;
  std::map<std::string_view, ModuleFile*> byPath;
  modules.reserve(std::min(lookups.size(), limits.modules));
  for (std::size_t i = 0; i < lookups.size(); ++i) {
    auto known = byPath.find(modulePaths[i]);
    if (known == byPath.end()) {
      ModuleFile* module = nullptr;
      if (auto opened = openRegular(std::string(modulePaths[i]))) {
        const int fd = opened->first;
        const struct stat& info = opened->second;
        const auto same = std::find_if(modules.begin(), modules.end(), [&](const ModuleFile& m) {
          return m.device == info.st_dev && m.inode == info.st_ino;
        });
        if (same != modules.end()) {
          module = &*same;
        } else if (modules.size() < limits.modules) {
          modules.push_back({info.st_dev,
                             info.st_ino,
                             std::make_unique<ElfFile>(fd, static_cast<std::size_t>(info.st_size)),
                             {}});
          module = &modules.back();
        }
        ::close(fd);
      }
      known = byPath.emplace(modulePaths[i], module).first;
    }
    if (known->second) known->second->lookups.push_back(&lookups[i]);
  }
  for (auto& module : modules) {
    if (outOfTime() || !module.file->name(module.lookups, limits.symbolsPerModule, outOfTime))
      break;
  }

  // Second pass: the report again, with the names found.
  std::string out;
  out.reserve(contents.size() + lookups.size() * 64);
  auto lookup = lookups.begin();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    out += lines[i];
    if (lookup != lookups.end() && lookup->line == i) {
      if (!lookup->name.empty()) {
        out += "  " + demangle(lookup->name) + " + " +
               std::to_string(lookup->address - lookup->start + lookup->isReturnAddress);
      }
      ++lookup;
    }
    if (i + 1 < lines.size() || contents.ends_with('\n')) out += '\n';
  }
  return out;
}

}  // namespace

std::string symbolicateCrashReport(const std::string& contents, const SymbolicationLimits& limits) {
  // A fault here must not leave a report about this report, to be read at every launch.
  const CrashReportReadingScope reading;
  try {
    return symbolicate(contents, limits);
  } catch (const std::exception&) {
    // Out of memory, say: the report is shown as it was written.
    return contents;
  }
}

}  // namespace QuorKitPrivate
