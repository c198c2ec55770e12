#pragma once
// The clinic's Instagram link through the vendor's service "/instagram/...": the window's probe,
// the link state, switching it on and off, renewing it and publishing a post.
class Roteador;

void instagramRotas(Roteador& r);
