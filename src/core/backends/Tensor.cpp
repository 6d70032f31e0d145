/*
 * Checks on construction that the data length equals the product of the shape, building a shape
 * text such as 1x896x16 for the error.
 */
#include "core/backends/Tensor.h"

#include <string>

#include "core/errors/Exceptions.h"

namespace Quorvel::Core::Backends {

Tensor::Tensor(std::vector<int32_t> shape, std::vector<float> data)
    : shape_(std::move(shape)), data_(std::move(data)) {
  int64_t product = 1;
  bool overflow = false;
  std::string dims;
  for (size_t i = 0; i < shape_.size(); ++i) {
    if (i) dims += "x";
    dims += std::to_string(shape_[i]);
    // Overflow of the 64-bit product is flagged rather than wrapped, so it can never match the
    // data length by accident; an empty shape has product 1 and needs one value.
    if (__builtin_mul_overflow(product, static_cast<int64_t>(shape_[i]), &product)) overflow = true;
  }
  if (overflow || product != static_cast<int64_t>(data_.size())) {
    throw ArgumentError("shape " + dims + " = " + std::to_string(product) + " elems != data " +
                        std::to_string(data_.size()));
  }
}

}  // namespace Quorvel::Core::Backends
