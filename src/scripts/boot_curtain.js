(function () {
  "use strict";
  var favicon = '__EMBEDDED_FAVICON_DATA_URI__';
  var logo = '__EMBEDDED_LOGO_DATA_URI__';
  var logoAgain = '__EMBEDDED_LOGO_DATA_URI__';
  void favicon; void logo; void logoAgain;
})();
