// The samples a running sum gives when `faces` faces add `per` each and
// every whole unit above 1 becomes one sample, the rest carried on.
#pragma once

namespace scattertest {

inline int carriedSamples(int faces, float per)
{
    double sum = 0.0;
    int n = 0;
    for (int f = 0; f < faces; f++) {
        sum += per;
        while (sum > 1.0) {
            n++;
            sum -= 1.0;
        }
    }
    return n;
}

}  // namespace scattertest
