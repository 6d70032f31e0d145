# The GPU tests, the confined paths that run by default among them, once more under the Khronos validation
# layer with its synchronization checks: any error message fails the running test
# (tests/support/GpuMessages.cpp), and GpuValidation shows that a missing barrier is caught. The sanitizer
# builds skip this run; the plain build covers it.
if(NOT QUORVEL_SANITIZE AND NOT QUORVEL_TSAN)
  add_test(NAME gpu_validation
           COMMAND quorvel_tests "--gtest_filter=ComputeRunner*:GpuValidation*:D3DCompute*:GpuAgreement*:\
ConfinedDeageGpu*:GpuConfinement*:WindowedGpuBlur*:GpuBlurInto*:BlurRectPass*:TexelReads*:ComputeContextSteps*:\
DeviceBufferPool*")
  set_tests_properties(gpu_validation PROPERTIES ENVIRONMENT
    "QUORVEL_TEST=1;VK_INSTANCE_LAYERS=VK_LAYER_KHRONOS_validation;VK_LAYER_ENABLES=VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT")
endif()
