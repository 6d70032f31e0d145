#pragma once
#include <cstdint>
#include <vector>

namespace Quorvel::Core::Backends {

// A model output: integer shape (outermost first) and row-major float data.
class Tensor final {
 public:
  Tensor(std::vector<int32_t> shape, std::vector<float> data);

  const std::vector<int32_t>& Shape() const { return shape_; }
  const std::vector<float>& Data() const& { return data_; }
  // The data of a tensor that is going away, without a copy.
  std::vector<float> Data() && { return std::move(data_); }

 private:
  std::vector<int32_t> shape_;
  std::vector<float> data_;
};

}  // namespace Quorvel::Core::Backends
