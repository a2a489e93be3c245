/*
 * Runs one utility call on objects made for that call alone, so no object is kept between calls.
 * WithUtils builds them, and a failed step returns its code before the wrapped lambda runs.
 */
#include "TolUtilsEntry.h"

#include "TolHolder.h"
#include "TolStatus.h"
#include "TypV2InstanceCreator.h"
#include "TypV2Utils.h"

namespace {

// Runs call on a fresh, initialised utility object of a factory of its own.
template <class Call>
int WithUtils(Call call) {
  // Declared before utils, so it is destroyed after the object it made.
  auto factory = TolNewFactory<TypV2InstanceCreatorCryptoserveurUnix>();
  if (!factory) return TOL_ERR_NO_MEMORY;
  auto utils = TolHold(factory->newTypV2Utils());
  if (!utils) return TOL_ERR_NO_MEMORY;
  const int rc = utils.InitCreate();
  if (rc != TOL_OK) return rc;
  return call(*utils);
}

}  // namespace

int BuildHexPassword(const char* password, char* keyTextOut) {
  return WithUtils([&](TypV2Utils& utils) { return utils.BuildHexPassword(password, keyTextOut); });
}

int tol2ExtractSmallValueFromXMLLight(const char* text, const char* tag, long occurrence, char* valueOut,
                                      long start, long limit) {
  return WithUtils([&](TypV2Utils& utils) {
    return utils.ExtractSmallValueFromXMLLight(text, tag, occurrence, valueOut, start, limit);
  });
}
