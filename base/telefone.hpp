#pragma once
// Phone numbers in free-text fields.
#include <string>
#include <string_view>

// The digits of one phone number of the field, a Brazilian mobile number preferred.
std::string telDigitos(std::string_view texto);
// Area code and last eight digits: numbers with and without the mobile 9 or the country code
// compare equal.
std::string chaveTel(std::string_view texto);
