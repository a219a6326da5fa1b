#include "app/pages/transfer/receive_page_vm.h"

namespace zt::app {

ReceivePageVm::~ReceivePageVm() = default;

}  // namespace zt::app
