#pragma once

namespace sayloom::runtime {

// One visitor for std::visit made of several lambdas, each taking the alternatives it names.
template <typename... Handlers>
struct Overloaded : Handlers... {
  using Handlers::operator()...;
};

}  // namespace sayloom::runtime
