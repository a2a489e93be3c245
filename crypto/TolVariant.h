#pragma once
// The library is built once per program. Sources that differ between the
// programs test these macros and are compiled in every variant:
//   TOL_VARIANT_SIGN    tolvenarsign
//   TOL_VARIANT_AESPUB  tolvenaraescryptpub
//   neither             tolvenaraes (and the library's tests)
#include "TypV2InstanceCreator.h"

#if defined(TOL_VARIANT_SIGN) || defined(TOL_VARIANT_AESPUB)
// Factory made by the C entry points of this program.
using TolEntryFactory = TypV2InstanceCreatorUnix;
#else
using TolEntryFactory = TypV2InstanceCreatorCryptoserveurUnix;
#endif

// Differences of sources built once for all programs, read at run time from
// this program's own definition (TolVariant.cpp, built per program).
struct TolVariantTraits {
  // BuildHexPassword turns "#", "$", "&", "*", "-", "=" and "@" into "_" before hashing.
  bool hexPasswordReplacesCharacters;
  // isTolvenarDomain accepts the crypto-server host, the partner's "medical"
  // domains and the empty text.
  bool fullDomainList;
  // TypV2BlockCell::ExportBlockAsV1Struct adds the data of "PJ" blocks as
  // named attachments (otherwise only XML forks and texts are added).
  bool v1ExportAddsAttachmentData;
};
extern const TolVariantTraits kTolVariantTraits;
