#pragma once
// A recording backend factory for the library's holders: remembers every model request in order, hands
// out the shared fake backends, logs every release by model file name and fails on request.
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "Quorvel.CApi/BackendFactory.h"
#include "support/FakeBackends.h"

namespace QuorvelTest {

class FakeBackendFactory : public Quorvel::CApi::IBackendFactory {
 public:
  using ModelRequest = Quorvel::CApi::ModelRequest;

  // An inference fake that logs its release under the model's file name.
  class Inference : public FakeInferenceBackend {
   public:
    Inference(std::string name, std::shared_ptr<std::vector<std::string>> log)
        : name_(std::move(name)), log_(log) {}
    void Dispose() override {
      FakeInferenceBackend::Dispose();
      log_->push_back(name_);
      if (onDispose) onDispose();
      if (throwOnDispose) throw std::runtime_error("release failed");
    }
    const std::string& Name() const { return name_; }
    bool throwOnDispose = false;
    // Called after each release is logged, on the releasing thread.
    std::function<void()> onDispose;

   private:
    std::string name_;
    std::shared_ptr<std::vector<std::string>> log_;
  };

  class Compute : public FakeComputeBackend {
   public:
    explicit Compute(std::shared_ptr<std::vector<std::string>> log) : log_(log) {}
    void Dispose() override {
      FakeComputeBackend::Dispose();
      log_->push_back("compute");
    }

   private:
    std::shared_ptr<std::vector<std::string>> log_;
  };

  std::vector<ModelRequest> requests;
  std::vector<std::shared_ptr<Inference>> made;
  std::shared_ptr<std::vector<std::string>> disposals = std::make_shared<std::vector<std::string>>();
  std::set<std::string> failFiles;  // file names whose opening fails
  // Fails every request for this file name on the given device only.
  std::set<std::pair<std::string, Quorvel::CApi::ModelDevice>> failOnDevice;
  bool withCompute = false;
  int computeMade = 0;

  Quorvel::CApi::InferencePtr CreateInference(const ModelRequest& request) override {
    requests.push_back(request);
    const std::string file = std::filesystem::path(request.path).filename().string();
    if (failFiles.count(file) || failOnDevice.count({file, request.device})) {
      throw std::runtime_error("cannot open model " + request.path);
    }
    auto backend = std::make_shared<Inference>(file, disposals);
    backend->shape = request.outputShape;
    made.push_back(backend);
    return backend;
  }

  Quorvel::CApi::ComputePtr CreateCompute() override {
    if (!withCompute) return nullptr;
    ++computeMade;
    return std::make_shared<Compute>(disposals);
  }

  // The file names of the requests, in order.
  std::vector<std::string> RequestedFiles() const {
    std::vector<std::string> out;
    for (const auto& r : requests) out.push_back(std::filesystem::path(r.path).filename().string());
    return out;
  }
};

}  // namespace QuorvelTest
