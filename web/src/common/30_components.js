/* Component behaviour that generated script relies on and the shipped
   Ext JS (6.2) lacks: mouse events of every component, "enddrag", element
   listeners written before a component is drawn, closeAction "close" and
   addDocked on plain containers. */

/* Mouse events. Ext JS 6.2 fires click, dblclick, mousedown, mouseup,
   mouseover, mouseout and mousemove only on a few classes (norvaOwnMouse);
   for every other component they are relayed from its element as soon as
   the component has a listener for one. A relayed event carries (component,
   x, y, button, event): x and y relative to the component's element, button
   0 left, 1 middle, 2 right. mouseover and mouseout come from the element's
   mouseenter and mouseleave, so moving over inner elements does not repeat
   them. */
var norvaMouseRelay = {
  click: 'click', dblclick: 'dblclick', mousedown: 'mousedown', mouseup: 'mouseup',
  mouseover: 'mouseenter', mouseout: 'mouseleave', mousemove: 'mousemove'
};

Ext.define('Norva.override.ComponentEvents', {
  override: 'Ext.Component',

  norvaOwnMouse: null,

  doAddListener: function (ename, fn, scope, options) {
    this.callParent(arguments);
    if (typeof ename === 'string' && !(options && (options.element || options.delegate))) this.norvaRelayMouse(ename.toLowerCase());
  },

  norvaRelayMouse: function (name) {
    var me = this, relayed = me.norvaRelayed || (me.norvaRelayed = {});
    if (!norvaMouseRelay[name] || relayed[name] || (me.norvaOwnMouse && me.norvaOwnMouse[name])) return;
    relayed[name] = true;
    me.on(norvaMouseRelay[name], function (e) {
      var xy = me.el ? me.el.getXY() : [0, 0];
      if (me.hasListeners[name]) me.fireEvent(name, me, Math.round(e.getX() - xy[0]), Math.round(e.getY() - xy[1]), e.button, e);
    }, me, { element: 'el' });
  },

  /* "enddrag" (component, x, y) when a drag of the component ends: the
     position within its container, or on the page for floating ones. */
  initDraggable: function () {
    this.callParent(arguments);
    this.norvaWatchDrag();
  },

  norvaWatchDrag: function () {
    var me = this;
    if (me.dd && me.dd.isObservable && !me.norvaDragWatched) {
      me.norvaDragWatched = true;
      me.mon(me.dd, 'dragend', function () {
        var p;
        if (!me.hasListeners.enddrag || me.destroyed) return;
        p = me.getPosition(!me.floating);
        me.fireEvent('enddrag', me, Math.round(p[0]), Math.round(p[1]));
      });
    }
  },

  /* The pending element members (below) end when drawing starts. */
  render: function () {
    norvaDisarmElements(this);
    return this.callParent(arguments);
  },

  getRenderTree: function () {
    norvaDisarmElements(this);
    return this.callParent(arguments);
  }
});

Ext.define('Norva.override.ButtonEvents', { override: 'Ext.button.Button', norvaOwnMouse: { click: 1, mouseover: 1, mouseout: 1 } });
Ext.define('Norva.override.ToolEvents', { override: 'Ext.panel.Tool', norvaOwnMouse: { click: 1 } });
Ext.define('Norva.override.MenuItemEvents', { override: 'Ext.menu.Item', norvaOwnMouse: { click: 1 } });
Ext.define('Norva.override.MenuEvents', { override: 'Ext.menu.Menu', norvaOwnMouse: { click: 1, mouseover: 1, mouseout: 1 } });

/* Panels and windows build their dragger elsewhere. closeAction "close" destroys
   the panel or window, as later Ext JS does (6.2 only hides a window, and a
   panel would call its own close again). */
Ext.define('Norva.override.PanelEvents', {
  override: 'Ext.panel.Panel',

  // Windows always, panels with simpleDrag (the others use drag and drop).
  initSimpleDraggable: function () {
    this.callParent(arguments);
    this.norvaWatchDrag();
  },

  doClose: function () {
    if (this.closeAction === 'close') this.closeAction = 'destroy';
    return this.callParent(arguments);
  }
});

Ext.define('Norva.override.WindowClose', {
  override: 'Ext.window.Window',

  doClose: function () {
    if (this.closeAction === 'close') this.closeAction = 'destroy';
    return this.callParent(arguments);
  }
});

/* Element members written before drawing. Generated script attaches
   listeners to a control's element right after creating it
   (O5.inputEl.on("click",O8)), when Ext JS has not drawn the component and
   the member does not exist yet. From its registration (_cdo_) until it is
   drawn, and at most until the script that created it has ended, a
   component therefore answers el and inputEl, when generated script asks,
   with a pending element whose on/un go to the component's own element
   listeners (attached when it is drawn). Ext JS itself tests these members
   to tell a drawn component from one that is not (field values are read
   through inputEl when it exists), so code of Ext JS and of this runtime
   still gets nothing: the caller is told apart by the script file of the
   calling frame. */
var norvaElementMembers = ['el', 'inputEl'];
var norvaArmed = [];

/* True when the function that reads a member (the caller of the getter that
   calls this) lives in a script file served from the Ext JS or runtime
   roots ("/ext-..." or "/norva..."); generated script runs from the page
   itself or through eval. Unknown stack formats count as library code, so
   nothing changes for them. */
function norvaLibraryCaller() {
  var stack = new Error().stack, frames, caller;
  if (typeof stack !== 'string') return true;
  frames = stack.split('\n').filter(function (l) { return /^\s*at |@/.test(l); });
  caller = frames[2];
  if (!caller) return true;
  if (/eval at |> eval|<anonymous>/.test(caller)) return false;
  return /\/(ext-|norva)[^\/]*\/\S*\.js(\?[^:]*)?:\d+:\d+\)?\s*$/.test(caller);
}

function norvaPendingElement(cmp, member) {
  var withMember = function (opts) { return Ext.apply({}, opts, { element: member }); }, pending = {
    isNorvaPendingElement: true,
    on: function (ev, fn, scope, opts) {
      if (typeof ev === 'string') cmp.on(ev, fn, scope, withMember(opts));
      else cmp.on(withMember(ev));
      return pending;
    },
    un: function (ev, fn) {
      var list = cmp.afterRenderEvents && cmp.afterRenderEvents[member], i;
      for (i = list ? list.length - 1 : -1; i >= 0; i--) if (list[i][ev] === fn) list.splice(i, 1);
      return pending;
    }
  };
  pending.addListener = pending.on;
  pending.removeListener = pending.un;
  return pending;
}

function norvaArmElements(cmp) {
  var saved = {};
  if (!cmp || !cmp.isComponent || cmp.rendered || cmp.rendering || cmp.destroyed || cmp.norvaArmedEls) return;
  Ext.Array.forEach(norvaElementMembers, function (m) {
    var stub = null;
    if (cmp[m]) return;
    saved[m] = Object.getOwnPropertyDescriptor(cmp, m) || null;
    Object.defineProperty(cmp, m, {
      configurable: true,
      enumerable: false,
      get: function () {
        if (norvaLibraryCaller()) return undefined;
        return stub || (stub = norvaPendingElement(cmp, m));
      },
      set: function (v) {
        norvaDisarmElements(cmp);
        cmp[m] = v;
      }
    });
  });
  cmp.norvaArmedEls = saved;
  if (!norvaArmed.length) Promise.resolve().then(norvaDisarmAll);
  norvaArmed.push(cmp);
}

function norvaDisarmElements(cmp) {
  var saved = cmp.norvaArmedEls, m;
  if (!saved) return;
  cmp.norvaArmedEls = null;
  for (m in saved) {
    if (saved[m]) Object.defineProperty(cmp, m, saved[m]);
    else delete cmp[m];
  }
}

function norvaDisarmAll() {
  var list = norvaArmed;
  norvaArmed = [];
  Ext.Array.forEach(list, norvaDisarmElements);
}

/* addDocked on plain containers, in the order a panel docks them: items
   docked at the top or left go before the other items, after those docked
   there earlier; items docked at the bottom or right go after the other
   items, before those docked there earlier. */
Ext.define('Norva.override.ContainerDocked', {
  override: 'Ext.container.Container',

  addDocked: function (items) {
    var me = this, list = Ext.Array.from(items), out = [], i, it, dock, n;
    for (i = 0; i < list.length; i++) {
      it = list[i];
      dock = it.dock || 'top';
      n = me.items.getCount();
      if (dock === 'top' || dock === 'left') {
        me.norvaDockFront = Math.min(me.norvaDockFront || 0, n);
        out.push(me.insert(me.norvaDockFront++, it));
      } else {
        me.norvaDockBack = Math.min(me.norvaDockBack || 0, n);
        out.push(me.insert(n - me.norvaDockBack++, it));
      }
    }
    return out;
  }
});
