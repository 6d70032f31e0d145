#pragma once
// The de-age finishing parameters the GPU tests share: the mask transform A with the case's gain and
// sharpening strength k (and, where a case varies them, the correction blurs), every other setting fixed.
#include "core/backends/IComputeBackend.h"
#include "core/maths/Affine2D.h"

namespace QuorvelTest {

inline Quorvel::Core::Backends::DeageFinishParams FinishParams(const Quorvel::Core::Maths::Affine2D& A,
                                                               double gain, double k, double corrSigma = 1.5,
                                                               double broadSigma = 6) {
  Quorvel::Core::Backends::DeageFinishParams p;
  p.a = A.a0;
  p.b = A.a2;
  p.c = A.a1;
  p.d = A.a3;
  p.tx = A.a4;
  p.ty = A.a5;
  p.gain = gain;
  p.lumaSigma = 3;
  p.cap = 80;
  p.darkFloor = 35;
  p.range = 40;
  p.corrSigma = corrSigma;
  p.broadSigma = broadSigma;
  p.broadK = 1;
  p.k = k;
  p.sharpSigma = 1.4;
  return p;
}

}  // namespace QuorvelTest
