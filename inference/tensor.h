#pragma once
// Dense single-precision storage shared by the whole inference library: column-major, the first
// index varies fastest.

#include <complex>

#include <Eigen/Core>
#include <unsupported/Eigen/CXX11/Tensor>

namespace stemnet {

using tensor1 = Eigen::Tensor<float, 1>;
using tensor3 = Eigen::Tensor<float, 3>;
using tensor4 = Eigen::Tensor<float, 4>;
using ctensor3 = Eigen::Tensor<std::complex<float>, 3>;
using matrix = Eigen::MatrixXf;
using vector = Eigen::VectorXf;

}  // namespace stemnet
