#pragma once

#include <elf.h>
#include <QUrl>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Dependencies/Dependencies.h"
#include "QuorKit/Dependencies/BundleClient.h"
#include "QuorKit/Dependencies/FileManagerClient.h"
#include "QuorKit/Dependencies/UserDefaultsClient.h"

namespace crashtest {

// A private state folder ($XDG_STATE_HOME) with the reports folder in it, removed afterwards.
struct StateHome {
  std::filesystem::path root;
  std::filesystem::path reports;
  StateHome() {
    char pattern[] = "/tmp/tavrel-crash-XXXXXX";
    root = ::mkdtemp(pattern);
    ::setenv("XDG_STATE_HOME", root.c_str(), 1);
    reports = root / "com.quenmoss.Tavrel" / "DiagnosticReports";
  }
  ~StateHome() {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
  std::filesystem::path write(const std::string& name, const std::string& contents) const {
    std::filesystem::create_directories(reports);
    std::ofstream(reports / name, std::ios::binary) << contents;
    return reports / name;
  }
};

// The user defaults' URL values, in memory.
struct Defaults {
  std::shared_ptr<std::map<std::string, QUrl>> urls =
      std::make_shared<std::map<std::string, QUrl>>();
  QuorKit::UserDefaultsClient client() const {
    QuorKit::UserDefaultsClient c;
    auto urls = this->urls;
    c.url = [urls](std::string key) -> std::optional<QUrl> {
      auto it = urls->find(key);
      if (it == urls->end()) return std::nullopt;
      return it->second;
    };
    c.setURL = [urls](std::optional<QUrl> url, std::string key) {
      if (url) {
        (*urls)[key] = *url;
      } else {
        urls->erase(key);
      }
    };
    return c;
  }
};

// The lookup's real file access, an application named Tavrel and in-memory defaults.
inline platform::DependencySetup lookupDependencies(const Defaults& defaults) {
  return [defaults](platform::DependencyValues& v) {
    v.set<QuorKit::FileManagerClient>(QuorKit::FileManagerClient::liveValue());
    v.set<QuorKit::UserDefaultsClient>(defaults.client());
    QuorKit::BundleClient bundles;
    bundles.main = [] {
      return QuorKit::Bundle{"/usr/share/tavrel", "com.quenmoss.Tavrel",
                             QuorKit::InfoDictionary{{"CFBundleName", "Tavrel"}}};
    };
    v.set<QuorKit::BundleClient>(bundles);
  };
}

// A small ELF file with `count` function symbols and nothing else: "function_<i>", 16 bytes each,
// from address 0x1000 on, in one loaded segment that maps file offsets to equal addresses (so a
// frame's offset is the address: functionOffset(i)).
inline std::uint64_t functionOffset(std::size_t index) {
  return 0x1000 + 16 * index;
}
// `alignedTables` false puts the section headers where no real file has them: off their alignment.
inline void writeElfWithFunctions(const std::filesystem::path& path, std::size_t count,
                                  bool alignedTables = true) {
  std::string strings(1, '\0');
  std::vector<Elf64_Sym> symbols(1);
  for (std::size_t i = 0; i < count; ++i) {
    Elf64_Sym symbol{};
    symbol.st_name = static_cast<Elf64_Word>(strings.size());
    symbol.st_info = ELF64_ST_INFO(STB_GLOBAL, STT_FUNC);
    symbol.st_value = functionOffset(i);
    symbol.st_size = 16;
    symbols.push_back(symbol);
    strings += "function_" + std::to_string(i) + '\0';
  }
  Elf64_Ehdr header{};
  std::memcpy(header.e_ident, ELFMAG, SELFMAG);
  header.e_ident[EI_CLASS] = ELFCLASS64;
  header.e_ident[EI_DATA] = ELFDATA2LSB;
  header.e_ident[EI_VERSION] = EV_CURRENT;
  header.e_type = ET_DYN;
  header.e_machine = EM_X86_64;
  header.e_version = EV_CURRENT;
  header.e_ehsize = sizeof(Elf64_Ehdr);
  header.e_phoff = sizeof(Elf64_Ehdr);
  header.e_phentsize = sizeof(Elf64_Phdr);
  header.e_phnum = 1;
  const std::uint64_t symbolsAt = sizeof(Elf64_Ehdr) + sizeof(Elf64_Phdr);
  const std::uint64_t stringsAt = symbolsAt + symbols.size() * sizeof(Elf64_Sym);
  strings.resize((strings.size() + 7) / 8 * 8 + (alignedTables ? 0 : 1), '\0');
  header.e_shoff = stringsAt + strings.size();
  header.e_shentsize = sizeof(Elf64_Shdr);
  header.e_shnum = 3;  // none, the symbols, their names
  Elf64_Phdr segment{};
  segment.p_type = PT_LOAD;
  segment.p_filesz = segment.p_memsz = functionOffset(count);
  Elf64_Shdr sections[3]{};
  sections[1].sh_type = SHT_SYMTAB;
  sections[1].sh_offset = symbolsAt;
  sections[1].sh_size = symbols.size() * sizeof(Elf64_Sym);
  sections[1].sh_link = 2;
  sections[1].sh_entsize = sizeof(Elf64_Sym);
  sections[2].sh_type = SHT_STRTAB;
  sections[2].sh_offset = stringsAt;
  sections[2].sh_size = strings.size();
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(&header), sizeof header);
  out.write(reinterpret_cast<const char*>(&segment), sizeof segment);
  out.write(reinterpret_cast<const char*>(symbols.data()),
            static_cast<std::streamsize>(symbols.size() * sizeof(Elf64_Sym)));
  out << strings;
  out.write(reinterpret_cast<const char*>(sections), sizeof sections);
}

// A report as the handler writes it, with one frame per (module, offset).
inline std::string reportWithFrames(
    const std::vector<std::pair<std::filesystem::path, std::uint64_t>>& frames) {
  std::string report = "Process:         Tavrel\n\nBacktrace:\n";
  char line[64];
  for (std::size_t i = 0; i < frames.size(); ++i) {
    std::snprintf(line, sizeof line, "+0x%llx  0x7f0000001000\n",
                  static_cast<unsigned long long>(frames[i].second));
    report += std::to_string(i) + "   " + frames[i].first.string() + line;
  }
  return report + "\nBinary Images:\n";
}

}  // namespace crashtest
