/*
 * Builds the GPU program behind MaskEmaShader, once, from its buffer and texel SPIR-V forms and
 * its parameter-block size.
 */
#include "windows/shaders/MaskEmaShader.h"

#include "MaskEmaShader.spv.h"
#include "MaskEmaShader.texel.spv.h"

namespace Quorvel::Windows::Shaders {

const Gpu::ShaderProgram& MaskEmaShader::Program() {
  // Later calls reuse this static instead of building it again.
  static const Gpu::ShaderProgram program{"MaskEmaShader",    kMaskEmaShaderSpirv,     2, 1,
                                          sizeof(Parameters), kMaskEmaShaderTexelSpirv};
  return program;
}

}  // namespace Quorvel::Windows::Shaders
