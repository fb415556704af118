#include "menus/menus.h"

#include "menus/screens.h"

namespace drelk {

Screen menus_step(Screen s, Problem& P, Io& io) {
  switch (s) {
    case Screen::Menu1: return menu1(P, io);
    case Screen::Menu1A: return menu1a(P, io);
    case Screen::Menu1B: return menu1b(P, io);
    case Screen::Menu2: return menu2(P, io);
    case Screen::FunctionMenu: return function_menu(P, io);
    case Screen::Listing: return input_listing(P, io);
    case Screen::Menu3Entry: return menu3_entry(P, io);
    default: break;
  }
  // The post-fit screens are not set-up screens; hand them back unchanged.
  return s;
}

}  // namespace drelk
