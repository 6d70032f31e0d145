#pragma once
// The library's error family. Inside the library failures travel as these exceptions; only the exported
// C functions catch them and turn them into status codes.
#include <stdexcept>
#include <string>

namespace Quorvel::Core {

class QuorvelError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Bad lengths, shapes and values handed to an operation.
class ArgumentError : public QuorvelError {
 public:
  using QuorvelError::QuorvelError;
};

// A value outside its allowed range (for example a dispatch size).
class ArgumentOutOfRangeError : public ArgumentError {
 public:
  using ArgumentError::ArgumentError;
};

// An operation that cannot be carried out in the object's state (a non-invertible transform).
class InvalidOperationError : public QuorvelError {
 public:
  using QuorvelError::QuorvelError;
};

class NotImplementedError : public QuorvelError {
 public:
  using QuorvelError::QuorvelError;
};

class IndexOutOfRangeError : public QuorvelError {
 public:
  using QuorvelError::QuorvelError;
};

class KeyNotFoundError : public QuorvelError {
 public:
  using QuorvelError::QuorvelError;
};

class InvalidDataError : public QuorvelError {
 public:
  using QuorvelError::QuorvelError;
};

class CryptographicError : public QuorvelError {
 public:
  using QuorvelError::QuorvelError;
};

// A container whose authentication tag does not verify.
class AuthenticationError : public CryptographicError {
 public:
  using CryptographicError::CryptographicError;
};

// Failures of the operating system or of a runtime the library binds (files, GPU, ONNX Runtime).
class SystemError : public QuorvelError {
 public:
  using QuorvelError::QuorvelError;
};

}  // namespace Quorvel::Core
