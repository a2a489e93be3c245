// This program's values of the differences read by sources built once for all.
#include "TolVariant.h"

#if defined(TOL_VARIANT_AESPUB)
extern const TolVariantTraits kTolVariantTraits{false, false, false};
#else
extern const TolVariantTraits kTolVariantTraits{true, true, true};
#endif
