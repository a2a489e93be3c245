// How the three programs are linked: position-independent, so that the system places them at a
// random address at each run, and, outside the sanitizer build, on the shared C library and mbed
// TLS alone (Debian's updates reach them through apt), GCC's run-time libraries built in.
#include <elf.h>
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace {

struct Shape {
  bool read = false;
  uint16_t type = 0;
  bool interpreter = false;  // a PT_INTERP header: libraries loaded at each run
  bool dynamicSection = false;
  std::set<std::string> needed;  // DT_NEEDED
};

template <typename T>
bool ReadAt(std::ifstream& in, uint64_t offset, T* out, size_t count = 1) {
  in.clear();
  in.seekg(static_cast<std::streamoff>(offset));
  return static_cast<bool>(in.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(count * sizeof(T))));
}

Shape ShapeOf(const std::string& path) {
  Shape s;
  std::ifstream in(path, std::ios::binary);
  Elf64_Ehdr header{};
  if (!ReadAt(in, 0, &header)) return s;
  if (std::string(reinterpret_cast<char*>(header.e_ident), 4) != "\x7f" "ELF" ||
      header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_phentsize != sizeof(Elf64_Phdr)) {
    return s;
  }
  std::vector<Elf64_Phdr> programs(header.e_phnum);
  if (!ReadAt(in, header.e_phoff, programs.data(), programs.size())) return s;
  s.type = header.e_type;
  const Elf64_Phdr* dynamic = nullptr;
  for (const Elf64_Phdr& p : programs) {
    if (p.p_type == PT_INTERP) s.interpreter = true;
    if (p.p_type == PT_DYNAMIC) dynamic = &p;
  }
  s.dynamicSection = dynamic != nullptr;
  if (dynamic != nullptr) {
    std::vector<Elf64_Dyn> entries(dynamic->p_filesz / sizeof(Elf64_Dyn));
    if (!ReadAt(in, dynamic->p_offset, entries.data(), entries.size())) return s;
    // The string table is given by its address: found in the loaded segment that holds it.
    uint64_t strtab = 0;
    for (const Elf64_Dyn& d : entries) {
      if (d.d_tag == DT_STRTAB) strtab = d.d_un.d_ptr;
    }
    uint64_t strtabOffset = 0;
    for (const Elf64_Phdr& p : programs) {
      if (p.p_type == PT_LOAD && strtab >= p.p_vaddr && strtab < p.p_vaddr + p.p_filesz) {
        strtabOffset = strtab - p.p_vaddr + p.p_offset;
      }
    }
    for (const Elf64_Dyn& d : entries) {
      if (d.d_tag != DT_NEEDED) continue;
      if (strtabOffset == 0) return s;
      char name[256] = {};
      if (!ReadAt(in, strtabOffset + d.d_un.d_val, name, sizeof name - 1)) return s;
      s.needed.insert(name);
    }
  }
  s.read = true;
  return s;
}

TEST(ProgramLink, PositionIndependentOnSharedLibraries) {
  for (const std::string path : {TOLVENARAES_PATH, TOLVENARSIGN_PATH, TOLVENARAESCRYPTPUB_PATH}) {
    const Shape s = ShapeOf(path);
    ASSERT_TRUE(s.read) << path;
    // ET_DYN with its own relocations: loaded anywhere; ET_EXEC would sit at a fixed address.
    EXPECT_EQ(s.type, ET_DYN) << path;
    EXPECT_TRUE(s.dynamicSection) << path;
    EXPECT_TRUE(s.interpreter) << path;
    EXPECT_TRUE(s.needed.count("libc.so.6")) << path;
    EXPECT_TRUE(s.needed.count(MBEDCRYPTO_SONAME)) << path;
#ifdef VESK_LEAN_PROGRAMS
    // GCC's run-time libraries are built in, and only the libraries the program calls are
    // loaded: no libstdc++, libgcc_s, libm or mbed TLS's TLS library.
    const std::set<std::string> allowed = {"libc.so.6", MBEDCRYPTO_SONAME, MBEDX509_SONAME,
                                           "ld-linux-x86-64.so.2"};
    for (const std::string& library : s.needed) {
      EXPECT_TRUE(allowed.count(library)) << path << " loads " << library;
    }
#endif
  }
}

}  // namespace
