// The engine's marker value -666: a number that stands for "not set", "none"
// or "not found" wherever a count, an index, a texture number or an option
// would otherwise be. Scripts and stored packages carry the same number
// (the script constant MODULE is -666), so it stays an int; files that give
// it a meaning of their own name it after that meaning from kNotSet.
#pragma once

constexpr int kNotSet = -666;
