#pragma once
#include "base/soquete_sistema.hpp"
