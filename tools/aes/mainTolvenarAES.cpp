// tolvenaraes: AES-256 text form of a text (text mode) or of a whole file
// (file mode) under a 64-hex-digit password.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Tol2Aes.h"
#include "TolSecure.h"
#include "TolStatus.h"
#include "getopt2.h"

namespace {

// Each option value has an area of 8192 bytes: at most 8191 characters.
constexpr size_t kAreaLimit = 8191;

struct Option {
  TolSecureChars value{'\0'};
  bool given = false;
  int tooLong = 0;  // status when the value did not fit its area

  const char* c_str() const { return value.data(); }
  bool empty() const { return value[0] == '\0'; }

  void Set(const char* text, int overflowStatus) {
    given = true;
    size_t length = std::strlen(text);
    if (length > kAreaLimit) {
      tooLong = overflowStatus;
      return;
    }
    tooLong = 0;
    value.assign(text, text + length + 1);
  }
  // Value from the environment when the option was not given.
  void FromEnvironment(const char* name, int overflowStatus) {
    if (given) return;
    const char* text = std::getenv(name);
    if (text != nullptr) Set(text, overflowStatus);
  }
};

}  // namespace

int main(int argc, char** argv) {
  char options[] = "i:p:q:f:o:vdrx";
  Option input, password, newPassword, inputFile, outputFile;
  int mode = 0;
  int verbose = 0;
  int print = 0;
  int argumentsGiven = 0;
  int status = 0;

  for (;;) {
    const char* argument = nullptr;
    int c = getopt2(argc, argv, options, &argument);
    if (c == -1 && argument == nullptr) break;
    argumentsGiven = 1;
    switch (c) {
      case 'i': input.Set(argument, TOL_ERR_VALUE_TOO_LONG); break;
      case 'p': password.Set(argument, TOL_ERR_PASSWORD); break;
      case 'q': newPassword.Set(argument, TOL_ERR_PASSWORD); break;
      case 'f': inputFile.Set(argument, TOL_ERR_FILE_NAME); break;
      case 'o': outputFile.Set(argument, TOL_ERR_FILE_NAME); break;
      case 'd': mode = 1; break;
      case 'r': mode = 2; break;
      case 'v': verbose = 1; break;
      case 'x': print = 1; break;
      case '?': std::printf("\nWrong choice\n"); break;
      default: break;
    }
  }

  if (argumentsGiven == 0) {
    std::printf("\n%s\n", "mainTolvenarAES version: 2.04 - 2018-05-23");
    std::printf("Outil de chiffrement/dechiffrement AES\n\n");
    std::printf("usage : tolvenaraes -i 'data' -p hexpassword [-v] [-d (decrypt)] [-x (afficher en xml)] \n");
    std::printf(
        "usage : tolvenaraes -f filein -o fileout -p hexpassword [-q newhexpassword][-v] [-d (decrypt)]|[-r "
        "(recrypt)]  \n");
    return 0;
  }

  // Secrets may come from the environment instead of the command line.
  password.FromEnvironment("TOLVENAR_P", TOL_ERR_PASSWORD);
  newPassword.FromEnvironment("TOLVENAR_Q", TOL_ERR_PASSWORD);
  input.FromEnvironment("TOLVENAR_I", TOL_ERR_VALUE_TOO_LONG);

  if (verbose) {
    std::printf("Input Args:\n");
    std::printf("input : %s\n", input.c_str());
    std::printf("outputfile : %s\n", outputFile.c_str());
    std::printf("inputfile : %s\n", inputFile.c_str());
    std::printf("verbose : %d\n", verbose);
    std::printf("decrypt : %d\n", mode);
    std::printf("xmloutput human : %d\n", print);
  }

  const bool fileMode = !inputFile.empty() && !outputFile.empty();
  TolSecureChars result{'\0'};
  // A value that did not fit its area refuses the run.
  for (const Option* o : {&inputFile, &outputFile, &password, &newPassword, &input}) {
    if (o->tooLong != 0 && status == 0) status = o->tooLong;
  }
  if (status == 0) {
    if (fileMode) {
      status = Tol2AesFile(inputFile.c_str(), outputFile.c_str(), password.c_str(), newPassword.c_str(), mode,
                           verbose);
    } else {
      result.assign(Tol2AesResultSize(input.c_str(), mode), '\0');
      status = Tol2Aes(input.c_str(), password.c_str(), mode, result.data(), verbose);
    }
  }

  if (status == 0 && print == 1) std::printf("%s\n", result.data());
  if (verbose || status != 0) std::printf("err = %d\n", status);
  return status;
}
