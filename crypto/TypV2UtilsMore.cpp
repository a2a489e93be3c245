// Byte order, lists, addresses, dates, year codes and passwords.
// Not written yet: every operation answers its failure.
#include "TolStatus.h"
#include "TypV2Utils.h"

void TypV2Utils::SwapHeader(TypV2KeyHeader*) {}
int TypV2Utils::ShouldSwapBytes() { return 1; }
void TypV2Utils::swaptollong(int32_t*) {}
void TypV2Utils::swapshort(int16_t*) {}
void TypV2Utils::swapUnsignedtollong(uint32_t*) {}
void TypV2Utils::swapUnsignedtollong64(uint64_t*) {}
void TypV2Utils::swaptollong64(int64_t*) {}
void TypV2Utils::tolulong64tochars(uint64_t, unsigned char*) {}
int TypV2Utils::ExtractFileSuffix(const char*, char*) { return TOL_ERR_NAME; }
int TypV2Utils::FreeElementsListContent(char**, long) { return TOL_ERR_INPUT_ABSENT; }
int TypV2Utils::ExtractFirstPJFromMime(const char*, long, unsigned char**, long*) {
  return TOL_ERR_MIME_NO_ATTACHMENT;
}
int TypV2Utils::extractprefixemail(const char*, char*) { return TOL_ERR_INPUT_ABSENT; }
int TypV2Utils::extractdomainemail(const char*, char*) { return TOL_ERR_INPUT_ABSENT; }
int TypV2Utils::endwith(const char*, const char*) { return 0; }
int TypV2Utils::isnumericsstring(const char*) { return 0; }
bool TypV2Utils::isTolvenarDomain(const char*) { return false; }
int TypV2Utils::BuildHexPassword(const char*, char*) { return TOL_ERR_INPUT_ABSENT; }
int TypV2Utils::Concatenate(char*, const char*, long, long*, long) { return TOL_ERR_DATA_ABSENT; }
void TypV2Utils::Convert0Ato0D(char*, long) {}
void TypV2Utils::GetSQLDateTime(char*) {}
void TypV2Utils::GetKeyFilenameExtensionV2(char*) {}
void TypV2Utils::GetKeyFilenameExtensionV1(char*) {}
int TypV2Utils::GetCurrentYear() { return 0; }
int TypV2Utils::GetElementsFromList(const char*, char, char**, long*) { return TOL_ERR_INPUT_ABSENT; }
