/* Global state of the browser runtime, shared by the three runtime files.
   Generated script and the page configuration statements write into these
   fields; the runtime reads them. */
var norvaVars = window.norvaVars || {
  _extVer: '',          // Ext JS version the server announces
  _norvaAsync: true,    // false: event requests are sent synchronously
  _maskScrollable: false,
  fModernToolkitBig: false,
  _timers: {},          // task runners by client name (stopped by _clat_)
  _mFrm_: null,         // the main form's panel
  _vport: null,         // the viewport
  _loginFrm: null,      // the login form's window while one is shown
  _actFrm_: null,       // the form panel that is active now
  gNavigate: {},        // navigation keys of the application
  mKeys: {},            // monitored keys of the application
  _keyOpts: null        // document key options set by _dko_
};
window.norvaVars = norvaVars;

/* A function that does nothing and answers false (used as a veto handler). */
function retfalse() { return false; }
