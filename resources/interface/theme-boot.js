// Applies the last colour theme from local storage before the first paint,
// so the page never flashes in the wrong colours. Needs nothing from the
// backend.
(function () {
  try {
    var theme = window.localStorage.getItem('zazuv.theme');
    if (theme === 'light' || theme === 'dark') {
      document.documentElement.dataset.theme = theme;
    }
  } catch (e) {
    // Storage refused (private mode or a blocked origin): the default theme.
  }
})();
