#include "fix/market_source.h"

#include "fix/message_wrap.h"

namespace tessmar::py::fix {
namespace {

using tessmar::fix::FixMsg;

std::optional<FixMsg> market_message_of(PyObject* object) { return copied_fix_message(object); }

class PythonMarketMessages final : public tessmar::fix::market::MessageSource {
 public:
  PythonMarketMessages(PyObject* iterator, std::shared_ptr<StreamError> error)
      : error_(error), items_(iterator, &market_message_of, std::move(error), true) {}

  std::optional<FixMsg> next() override { return next_python_item(items_); }

  std::optional<Error> take_failure() override {
    if (handed_ || !error_) return std::nullopt;
    handed_ = true;
    std::string text = error_->describe();
    if (text.empty()) return std::nullopt;
    return Error(err::Arrow{ArrowError::external(std::move(text))});
  }

 private:
  std::shared_ptr<StreamError> error_;
  PythonItems<FixMsg> items_;
  bool handed_ = false;
};

}  // namespace

std::unique_ptr<tessmar::fix::market::MessageSource> python_market_messages(PyObject* iterable,
                                                                            std::shared_ptr<StreamError> error) {
  PyObject* iterator = PyObject_GetIter(iterable);
  if (iterator == nullptr) return nullptr;
  return std::make_unique<PythonMarketMessages>(iterator, std::move(error));
}

}  // namespace tessmar::py::fix
