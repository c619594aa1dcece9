// What the two hash classes share: taking the bytes of a message array with
// the string table's failure texts, and turning a digest into its text.
#ifndef OV_HASH_HASH_COMMON_H
#define OV_HASH_HASH_COMMON_H

#include "frame/variant_arrays.h"
#include "hash/digest.h"
#include "ovplatform.h"

namespace ov {

// Whether a missing array is reported as a wrong dimension (HashBLOB) or as
// an unsupported type (AddBLOB).
enum class MissingArray { kWrongDimension, kUnsupportedType };

// Whether the out-parameter is checked (HashBLOB) or there is none (AddBLOB).
enum class OutCheck { kRequired, kNone };

// Checks the message array's type, then (kRequired) that hash is there,
// clearing it, then opens the array's byte view. Failures are reported for
// class_id and returned.
[[nodiscard]] HRESULT OpenMessageArray(REFCLSID class_id, const VARIANT& message_array, OutCheck out_check, BSTR* hash,
                                       MissingArray missing, ArrayBytes* view);

// Digests bytes with the algorithm and stores the hexadecimal text in *hash.
// An algorithm outside the catalogue is reported for class_id.
[[nodiscard]] HRESULT DigestToHex(REFCLSID class_id, long algorithm, std::span<const uint8_t> bytes, BSTR* hash);

// The hexadecimal text of a digest, as a new string.
BSTR DigestText(const uint8_t* digest, size_t length);

}  // namespace ov

#endif  // OV_HASH_HASH_COMMON_H
