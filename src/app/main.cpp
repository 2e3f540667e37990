// Entry point of qilvan-pelorin.
#include <cstdio>
#include <cstring>

namespace {

void PrintUsage() {
  std::printf(
      "Qilvan·Pelorin %s: watches many web sites at once and shows which are not working.\n"
      "usage: qilvan-pelorin [--help] [--version]\n",
      QP_VERSION);
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("%s\n", QP_VERSION);
      return 0;
    }
    if (std::strcmp(argv[i], "--help") == 0) {
      PrintUsage();
      return 0;
    }
    std::fprintf(stderr, "qilvan-pelorin: unknown option: %s\n", argv[i]);
    PrintUsage();
    return 2;
  }
  PrintUsage();
  return 0;
}
