/*
 * Moves the key header between an open file and memory, and makes the helper objects that the key
 * classes need. Reading and writing both start at byte 0 and convert the byte order on a local
 * copy.
 */
#include "TypV2KeyHeader.h"

#include "TolStatus.h"
#include "TypKeyUtils.h"
#include "TypV2InstanceCreator.h"
#include "TypV2FileRef.h"
#include "TypV2Utils.h"

namespace {

constexpr uint64_t kHeaderSize = sizeof(TypV2KeyHeader);

}  // namespace

int TypV2ReadKeyHeader(TypV2FileRef* file, TypV2Utils* utils, TypV2KeyHeader* header) {
  if (file == nullptr || utils == nullptr) return TOL_ERR_NOT_OPEN;
  TypV2KeyHeader loaded;
  int rc = file->SetFilePos(0);
  if (rc == TOL_OK) rc = file->Read(&loaded, kHeaderSize);
  if (rc != TOL_OK) return rc;
  utils->SwapHeader(&loaded);
  *header = loaded;
  return TOL_OK;
}

int TypV2WriteKeyHeader(TypV2FileRef* file, TypV2Utils* utils, const TypV2KeyHeader& header) {
  if (file == nullptr || utils == nullptr) return TOL_ERR_NOT_OPEN;
  // SwapHeader converts in place; the copy keeps the caller's header in machine order.
  TypV2KeyHeader stored = header;
  utils->SwapHeader(&stored);
  int rc = file->SetFilePos(0);
  if (rc == TOL_OK) rc = file->Write(&stored, kHeaderSize);
  // Positioning hands the buffered header to the system now: a write that
  // fails is this draw's failure, not lost unseen when the file is closed.
  if (rc == TOL_OK && file->SetFilePos(0) != TOL_OK) rc = TOL_ERR_SHORT_WRITE;
  return rc;
}

// Stops at the first failure and leaves the later pointer untouched, so both must be null on entry
// for the caller's Kill to be correct.
int TypV2MakeKeyHelpers(TypV2InstanceCreator* creator, TypKeyUtils** keyUtils, TypV2Utils** utils) {
  if (creator == nullptr) return TOL_ERR_NO_MEMORY;
  *keyUtils = creator->newTypKeyUtils();
  if (*keyUtils == nullptr) return TOL_ERR_NO_MEMORY;
  int rc = (*keyUtils)->InitCreate(creator);
  if (rc != TOL_OK) return rc;
  *utils = creator->newTypV2Utils();
  if (*utils == nullptr) return TOL_ERR_NO_MEMORY;
  return (*utils)->InitCreate();
}
