/*
 * Makes the library's objects through virtual methods, so the creator that is passed around
 * decides which concrete classes run. The base makes the plain classes, the Unix creator replaces
 * three of them, and the Cryptoserveur creator keeps those and replaces the signature pair.
 * Objects come back constructed but not set up: callers such as TypV2MakeKeyHelpers test for null
 * and then run InitCreate.
 */
#include "TypV2InstanceCreator.h"

#include <new>

#include "TypKeyUtils.h"
#include "TypTolV2Signature.h"
#include "TypTolV2SignatureVerify.h"
#include "TypTolvenarV2.h"
#include "TypV2AES.h"
#include "TypV2BlockCell.h"
#include "TypV2CryptoInterface.h"
#include "TypV2FileRef.h"
#include "TypV2MasterKey.h"
#include "TypV2TolvenarKey.h"
#include "TypV2Utils.h"

// This null is a fixed answer, but callers cannot tell it from a lack of memory:
// TypV2MasterKey::InitCreate reports TOL_ERR_NO_MEMORY with this creator.
TypV2FileRef* TypV2InstanceCreator::newTypV2FileRef() { return nullptr; }
TypV2Utils* TypV2InstanceCreator::newTypV2Utils() { return new (std::nothrow) TypV2Utils(); }
TypKeyUtils* TypV2InstanceCreator::newTypKeyUtils() { return new (std::nothrow) TypKeyUtils(); }
TypTolV2Signature* TypV2InstanceCreator::newTypTolV2Signature() {
  return new (std::nothrow) TypTolV2Signature();
}
TypV2TolvenarKey* TypV2InstanceCreator::newTypV2TolvenarKey() {
  return new (std::nothrow) TypV2TolvenarKey();
}
TypV2AES* TypV2InstanceCreator::newTypV2AES() { return new (std::nothrow) TypV2AES(); }
TypV2MasterKey* TypV2InstanceCreator::newTypV2MasterKey() {
  return new (std::nothrow) TypV2MasterKey();
}
TypTolV2SignatureVerify* TypV2InstanceCreator::newTypTolV2SignatureVerify() {
  return new (std::nothrow) TypTolV2SignatureVerify();
}
TypV2BlockCell* TypV2InstanceCreator::newTypV2BlockCell() {
  return new (std::nothrow) TypV2BlockCell();
}
TypV2CryptoInterface* TypV2InstanceCreator::newTypV2CryptoInterface() {
  return new (std::nothrow) TypV2CryptoInterface();
}
TypTolvenarV2* TypV2InstanceCreator::newTypTolvenarV2() {
  return new (std::nothrow) TypTolvenarV2();
}

TypV2FileRef* TypV2InstanceCreatorUnix::newTypV2FileRef() {
  return new (std::nothrow) TypV2FileRefUnix();
}
TypV2CryptoInterface* TypV2InstanceCreatorUnix::newTypV2CryptoInterface() {
  return new (std::nothrow) TypV2CryptoInterfaceUnix();
}
TypTolvenarV2* TypV2InstanceCreatorUnix::newTypTolvenarV2() {
  return new (std::nothrow) TypTolvenarV2Unix();
}

// Callers hold the result as a TypTolV2Signature, so choosing this creator is all it takes to
// change the signer.
TypTolV2Signature* TypV2InstanceCreatorCryptoserveurUnix::newTypTolV2Signature() {
  return new (std::nothrow) TypTolV1V2Signature();
}
TypTolV2SignatureVerify* TypV2InstanceCreatorCryptoserveurUnix::newTypTolV2SignatureVerify() {
  return new (std::nothrow) TypTolV1V2SignatureVerify();
}
