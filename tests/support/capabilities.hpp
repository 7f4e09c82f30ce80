#pragma once
// Capabilities taken out of the thread's effective set while this lives: the tests run as root in
// the harness's namespaces, where permission bits would not bind otherwise.
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <initializer_list>

namespace quenmar::testing {

class WithoutCapabilities {
public:
    explicit WithoutCapabilities(std::initializer_list<int> caps) {
        syscall(SYS_capget, &header_, saved_);
        __user_cap_data_struct dropped[2] = {saved_[0], saved_[1]};
        for (int cap : caps) dropped[cap / 32].effective &= ~(1u << (cap % 32));
        syscall(SYS_capset, &header_, dropped);
    }
    ~WithoutCapabilities() { syscall(SYS_capset, &header_, saved_); }
    WithoutCapabilities(const WithoutCapabilities&) = delete;
    WithoutCapabilities& operator=(const WithoutCapabilities&) = delete;

private:
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2]{};
};

// As a user is: permission bits bind.
class WithoutDacOverride : public WithoutCapabilities {
public:
    WithoutDacOverride() : WithoutCapabilities({CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {}
};

}  // namespace quenmar::testing
