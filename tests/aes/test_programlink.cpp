// How the three programs are linked: position-independent, so that the system places them at a
// random address at each run, and, outside the sanitizer build, static (nothing to load).
#include <elf.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

struct Shape {
  bool read = false;
  uint16_t type = 0;
  bool interpreter = false;  // a PT_INTERP header: libraries loaded at each run
  bool dynamicSection = false;
};

Shape ShapeOf(const std::string& path) {
  Shape s;
  std::ifstream in(path, std::ios::binary);
  Elf64_Ehdr header{};
  if (!in.read(reinterpret_cast<char*>(&header), sizeof header)) return s;
  if (std::string(reinterpret_cast<char*>(header.e_ident), 4) != "\x7f" "ELF" ||
      header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_phentsize != sizeof(Elf64_Phdr)) {
    return s;
  }
  std::vector<Elf64_Phdr> programs(header.e_phnum);
  in.seekg(static_cast<std::streamoff>(header.e_phoff));
  if (!in.read(reinterpret_cast<char*>(programs.data()),
               static_cast<std::streamsize>(programs.size() * sizeof(Elf64_Phdr)))) {
    return s;
  }
  s.read = true;
  s.type = header.e_type;
  for (const Elf64_Phdr& p : programs) {
    if (p.p_type == PT_INTERP) s.interpreter = true;
    if (p.p_type == PT_DYNAMIC) s.dynamicSection = true;
  }
  return s;
}

TEST(ProgramLink, PositionIndependentAndStatic) {
  for (const std::string path : {TOLVENARAES_PATH, TOLVENARSIGN_PATH, TOLVENARAESCRYPTPUB_PATH}) {
    const Shape s = ShapeOf(path);
    ASSERT_TRUE(s.read) << path;
    // ET_DYN with its own relocations: loaded anywhere; ET_EXEC would sit at a fixed address.
    EXPECT_EQ(s.type, ET_DYN) << path;
    EXPECT_TRUE(s.dynamicSection) << path;
#ifdef VESK_STATIC_PROGRAMS
    EXPECT_FALSE(s.interpreter) << path << " loads libraries at each run";
#endif
  }
}

}  // namespace
